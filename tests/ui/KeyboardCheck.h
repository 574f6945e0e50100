// One check of a window page's keyboard use, for every window test: each enabled control on the page is
// reached by Tab, each control with a caption (its own text, or a label whose buddy it is) carries a
// mnemonic, and no two controls of the page share one. OK and Cancel are exempt: Enter and Escape press them.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QWidget>

#include <string>

namespace siftgate::test {

inline bool IsControl(const QWidget* widget)
{
    if (qobject_cast<const QLineEdit*>(widget))
        return !qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) &&
               !qobject_cast<const QComboBox*>(widget->parentWidget());
    if (qobject_cast<const QAbstractButton*>(widget))
        return !qobject_cast<const QTabBar*>(widget->parentWidget()); // the tab bar's scroll arrows
    if (qobject_cast<const QHeaderView*>(widget))
        return false; // part of its list
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget);
}

// The caption of a control: a button's text, or the text of the label whose buddy it is (empty: none).
inline QString CaptionOf(QWidget* window, QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() == control && label->isVisibleTo(window))
            return label->text();
    return {};
}

// Problems found on `page` of the shown `window`, one line each; empty when all is well. `uncaptioned` lists
// the controls that have no caption by design (beside item views, which their column headers name).
inline std::string CheckKeyboard(QWidget* window, QWidget* page, const QList<QWidget*>& uncaptioned = {})
{
    QStringList problems;
    QList<QWidget*> controls;
    for (QWidget* widget : page->findChildren<QWidget*>())
        if (IsControl(widget) && widget->isVisibleTo(window) && widget->isEnabled())
            controls.append(widget);

    // Tab through the window, noting every control that takes the focus (or whose child does).
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return "the window never became active";
    QSet<QWidget*> reached;
    if (!QApplication::focusWidget())
        QTest::keyClick(window, Qt::Key_Tab);
    for (int step = 0; step < 3 * int(controls.size()) + 10; ++step) {
        for (QWidget* w = QApplication::focusWidget(); w && w != window; w = w->parentWidget())
            reached.insert(w);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    }
    QMap<QString, QString> mnemonics; // letter -> caption
    for (QWidget* control : controls) {
        const QString name = control->objectName().isEmpty()
                                 ? QString::fromLatin1(control->metaObject()->className())
                                 : control->objectName();
        if (!reached.contains(control))
            problems << QStringLiteral("not reached by Tab: %1 \"%2\"").arg(name, CaptionOf(window, control));
        const QString caption = CaptionOf(window, control);
        if (caption == QLatin1String("OK") || caption == QLatin1String("Cancel"))
            continue;
        if (caption.isEmpty()) {
            if (!qobject_cast<QAbstractItemView*>(control) && !uncaptioned.contains(control))
                problems << QStringLiteral("no caption: %1").arg(name);
            continue;
        }
        const QString letter = QKeySequence::mnemonic(caption).toString().toLower();
        if (letter.isEmpty())
            problems << QStringLiteral("no mnemonic: \"%1\"").arg(caption);
        else if (mnemonics.contains(letter))
            problems << QStringLiteral("\"%1\" and \"%2\" share %3").arg(mnemonics[letter], caption, letter);
        else
            mnemonics.insert(letter, caption);
    }
    return problems.join(u'\n').toStdString();
}

} // namespace siftgate::test
