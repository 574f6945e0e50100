/*
 * Builds the keyword form from the given word and hands the result back through Word() rather than
 * into a record. OK is enabled while the text holds more than blanks, rechecked on every edit and
 * when the dialog is shown. ConfirmChanges stores the trimmed text and accepts, so Word() stays
 * empty after Cancel.
 */
#include "ui/KeywordDialog.h"

#include "ui/PropertyDialogFrame.h"

#include "storage/RecordList.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kMaxKeywordLength = 100;
}

TKeywordDialog::TKeywordDialog(const QString& word, QWidget* parent) : QDialog(parent)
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

    m_ui.edtAcceptedWord = new QLineEdit(this);
    // The limit is set before the text, so a longer word from the caller is cut to
    // kMaxKeywordLength characters.
    m_ui.edtAcceptedWord->setMaxLength(kMaxKeywordLength);
    m_ui.edtAcceptedWord->setText(word);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&Keyword:"), m_ui.edtAcceptedWord);

    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, fields, QSize(367, 116));
    m_ui.btnOK = buttons.ok;
    m_ui.btnCancel = buttons.cancel;

    connect(m_ui.edtAcceptedWord, &QLineEdit::textChanged, this, &TKeywordDialog::SharedOnChange);
    connect(m_ui.btnOK, &QPushButton::clicked, this, &TKeywordDialog::ConfirmChanges);
    SharedOnChange();

    // Tests and keyboard users find the controls by name.
    m_ui.edtAcceptedWord->setObjectName(QStringLiteral("edtAcceptedWord"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

void TKeywordDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TKeywordDialog::SharedOnChange()
{
    // A field of blanks only counts as empty, so OK stays disabled.
    m_ui.btnOK->setEnabled(!TrimBlanks(m_ui.edtAcceptedWord->text()).isEmpty());
}

void TKeywordDialog::ConfirmChanges()
{
    if (!m_ui.btnOK->isEnabled())
        return;
    // Stored trimmed, so blanks typed around the word never reach the caller.
    m_word = TrimBlanks(m_ui.edtAcceptedWord->text());
    accept();
}
