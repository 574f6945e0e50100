/*
 * Builds and runs the modal message dialog. kButtons is the one table of button order, captions
 * and results: FirstPresent searches it for the default and Escape results, BuildButtonRow creates
 * the buttons from it, and MessageDialogText lists its captions for the clipboard.
 * ShowMessageDialog logs errors, hands the call to a test responder when one is set, and otherwise
 * centres a TMessageDialog on the screen under the cursor and runs it. The dialog ends through
 * done() with the result of the button, Escape or close box.
 */
#include "shell/MessageDialogs.h"

#include "shell/HtmlHelp.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// One row of kButtons: the flag, the caption with "&" before the mnemonic letter, and the result
// passed to done().
struct TButtonKind
{
    TMsgDlgBtn button;
    const char* caption;
    int result;
};

// Left-to-right order of the buttons on every dialog.
constexpr std::array<TButtonKind, 11> kButtons{{
    {mbYes, "&Yes", mrYes},
    {mbNo, "&No", mrNo},
    {mbOK, "OK", mrOk},
    {mbCancel, "Cancel", mrCancel},
    {mbAbort, "&Abort", mrAbort},
    {mbRetry, "&Retry", mrRetry},
    {mbIgnore, "&Ignore", mrIgnore},
    {mbAll, "&All", mrAll},
    {mbNoToAll, "N&o to All", mrNoToAll},
    {mbYesToAll, "Yes to &All", mrYesToAll},
    {mbHelp, "&Help", mrNone}, // does not close the dialog
}};

// All buttons of a dialog share one width: the widest size hint, but at least this many pixels.
constexpr int kMinimumButtonWidth = 75;
// The separator line of MessageDialogText: 27 dashes and a line break.
const QString kDashes = QString(27, QLatin1Char('-')) + QLatin1Char('\n');

// Starts empty, so the real dialog is shown until a test sets a responder.
TMessageDialogResponder& Responder()
{
    static TMessageDialogResponder responder;
    return responder;
}

// Example: for mbYes|mbNo with preference {mbCancel, mbNo, mbOK} the first flag present is mbNo,
// so the result is mrNo. Every flag in the callers' preference lists has a row in kButtons, so
// find_if always finds one.
int FirstPresent(TMsgDlgButtons buttons, std::initializer_list<TMsgDlgBtn> preference, int none)
{
    for (const TMsgDlgBtn button : preference) {
        if (buttons & button) {
            const auto kind = std::find_if(kButtons.begin(), kButtons.end(),
                                           [button](const TButtonKind& k) { return k.button == button; });
            return kind->result;
        }
    }
    return none;
}

QStyle::StandardPixmap IconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::Warning:
        return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::Error:
        return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::Information:
        return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::Confirmation:
        return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::Custom:
        break;
    }
    return QStyle::SP_CustomBase; // no icon
}

QScreen* DialogScreen()
{
    // When the cursor is on no screen, the primary screen is used.
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

// The dialog window itself. Escape and the close box are told apart: Escape presses the cancel button
// (which may be "No" or "OK"), the close box always answers mrCancel.
class TMessageDialog final : public QDialog
{
public:
    TMessageDialog(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, QString helpTopic)
        : m_text(text), m_type(type), m_buttons(buttons), m_helpTopic(std::move(helpTopic))
    {
        setWindowTitle(MessageDialogCaption(type));
        auto* layout = new QVBoxLayout(this);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addLayout(BuildMessageRow());
        layout->addLayout(BuildButtonRow());
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            QApplication::beep();
            QGuiApplication::clipboard()->setText(MessageDialogText(m_text, m_type, m_buttons));
            return;
        }
        // Only a bare Escape counts; with Yes and No shown it answers mrNo, with none of Cancel,
        // No or OK it answers mrCancel.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            done(EscapeButtonResult(m_buttons));
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void reject() override { done(mrCancel); } // the close box

private:
    QHBoxLayout* BuildMessageRow()
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) * 2);
        const QStyle::StandardPixmap icon = IconOf(m_type);
        // SP_CustomBase marks the Custom type, which gets no picture.
        if (icon != QStyle::SP_CustomBase) {
            const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
            auto* picture = new QLabel(this);
            picture->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
            row->addWidget(picture, 0, Qt::AlignTop);
        }
        // The text keeps its natural width up to half the screen, and wraps beyond it.
        auto* label = new QLabel(m_text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // At least 200 pixels; on a screen 1920 pixels wide the text wraps at 960.
        const int wrapWidth = std::max(200, DialogScreen()->availableGeometry().width() / 2);
        const QRect bounds = QFontMetrics(label->font())
                                 .boundingRect(QRect(0, 0, wrapWidth, 100000), Qt::TextWordWrap, m_text);
        // The label is fixed to the measured size (one pixel wider), and the fixed-size layout
        // then sizes the dialog to its contents.
        label->setFixedSize(bounds.width() + 1, bounds.height());
        row->addWidget(label, 0, Qt::AlignTop);
        return row;
    }

    QHBoxLayout* BuildButtonRow()
    {
        auto* row = new QHBoxLayout;
        row->addStretch();
        QList<QPushButton*> created;
        const int defaultResult = DefaultButtonResult(m_buttons);
        for (const TButtonKind& kind : kButtons) {
            if (!(m_buttons & kind.button))
                continue;
            auto* button = new QPushButton(QString::fromLatin1(kind.caption), this);
            // The Help button opens the help page instead of calling done(), so the dialog stays
            // open.
            if (kind.button == mbHelp)
                connect(button, &QPushButton::clicked, this, [this] { ShowHelp(m_helpTopic); });
            else
                connect(button, &QPushButton::clicked, this, [this, result = kind.result] { done(result); });
            // Help's result is mrNone, the same as DefaultButtonResult when no OK, Yes or Retry is
            // shown, so without the second test Help would become the default button.
            if (kind.result == defaultResult && kind.button != mbHelp) {
                button->setDefault(true);
                button->setFocus();
            }
            created << button;
            row->addWidget(button);
        }
        row->addStretch();
        int width = kMinimumButtonWidth;
        for (const QPushButton* button : created)
            width = std::max(width, button->sizeHint().width());
        for (QPushButton* button : created)
            button->setFixedWidth(width);
        return row;
    }

    QString m_text;
    TMsgDlgType m_type;
    TMsgDlgButtons m_buttons;
    QString m_helpTopic;
};

} // namespace

QString MessageDialogCaption(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::Warning:
        return QStringLiteral("Warning");
    case TMsgDlgType::Error:
        return QStringLiteral("Error");
    case TMsgDlgType::Information:
        return QStringLiteral("Information");
    case TMsgDlgType::Confirmation:
        return QStringLiteral("Confirm");
    case TMsgDlgType::Custom:
        break;
    }
    return QStringLiteral("Message");
}

int DefaultButtonResult(TMsgDlgButtons buttons)
{
    return FirstPresent(buttons, {mbOK, mbYes, mbRetry}, mrNone);
}

int EscapeButtonResult(TMsgDlgButtons buttons)
{
    // Without any of these buttons Escape answers like the close box.
    return FirstPresent(buttons, {mbCancel, mbNo, mbOK}, mrCancel);
}

QString MessageDialogText(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    QString buttonLine;
    for (const TButtonKind& kind : kButtons) {
        if (buttons & kind.button)
            buttonLine += QString::fromLatin1(kind.caption).remove(QLatin1Char('&')) + QStringLiteral("   ");
    }
    return kDashes + MessageDialogCaption(type) + QLatin1Char('\n') + kDashes + text + QLatin1Char('\n') +
           kDashes + buttonLine + QLatin1Char('\n') + kDashes;
}

int ShowMessageDialog(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, const QString& helpTopic)
{
    // A failure shown to the user also lands in the journal, where a packager or a bug report finds it.
    if (type == TMsgDlgType::Error)
        qWarning("Sift-Gate error: %s", qUtf8Printable(text));
    if (Responder())
        return Responder()(text, type, buttons);

    TMessageDialog dialog(text, type, buttons, helpTopic);
    // The size must be settled before frameGeometry is read, or the centring would use the wrong
    // size.
    dialog.adjustSize();
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(DialogScreen()->availableGeometry().center());
    dialog.move(frame.topLeft());
    // Returns the value given to done(), such as mrYes (6) for the Yes button.
    return dialog.exec();
}

void SetMessageDialogResponder(TMessageDialogResponder responder)
{
    Responder() = std::move(responder);
}
