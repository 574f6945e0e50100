/*
 * Asks for one subject keyword, starting from the word it is given. OK is enabled only while the
 * text is not empty after TrimBlanks. Accepting stores that trimmed text in m_word; Cancel rejects
 * and leaves m_word as it was.
 */
#include "ui/ufrmAcceptedWordSettings.h"

#include "shell/uHtmlHelp.h"
#include "storage/uclassListCommon.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Also the line edit's maximum length, so typing or pasting stops at 100 characters.
constexpr int kMaxKeywordLength = 100;
}

TfrmAcceptedWordSettings::TfrmAcceptedWordSettings(const QString& word, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Enter keyword"));
    auto* labInfo =
        new QLabel(tr("If the following words appear in the subject line, the message will always "
                      "be admitted. Enter words. "),
                   this);
    labInfo->setWordWrap(true);
    QFont bold = labInfo->font();
    bold.setBold(true);
    labInfo->setFont(bold);

    edtAcceptedWord = new QLineEdit(this);
    edtAcceptedWord->setMaxLength(kMaxKeywordLength);
    edtAcceptedWord->setText(word);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&Keyword:"), edtAcceptedWord);

    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    btnOK->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labInfo);
    layout->addSpacing(6);
    layout->addLayout(fields);
    layout->addStretch();
    layout->addWidget(buttons);
    // The size is fixed: the layout's preferred size, but never below 367 by 116 pixels.
    setFixedSize(sizeHint().expandedTo(QSize(367, 116)));

    connect(edtAcceptedWord, &QLineEdit::textChanged, this, &TfrmAcceptedWordSettings::SharedOnChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAcceptedWordSettings::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallHelpKey(this, [] { return QString(); });
    // Runs once before any textChanged, so an empty or blank starting word opens with OK disabled.
    SharedOnChange();
}

void TfrmAcceptedWordSettings::showEvent(QShowEvent* event)
{
    // Rechecks the rule each time the dialog is shown.
    SharedOnChange();
    QDialog::showEvent(event);
}

void TfrmAcceptedWordSettings::SharedOnChange()
{
    btnOK->setEnabled(!TrimBlanks(edtAcceptedWord->text()).isEmpty());
}

void TfrmAcceptedWordSettings::btnOKClick()
{
    // The same rule is checked again before accepting, so a blank keyword is never stored.
    if (!btnOK->isEnabled())
        return;
    // Stored trimmed: "  spam  " is kept as "spam".
    m_word = TrimBlanks(edtAcceptedWord->text());
    accept();
}
