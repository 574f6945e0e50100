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

    edtAcceptedWord = new QLineEdit(this);
    edtAcceptedWord->setMaxLength(kMaxKeywordLength);
    edtAcceptedWord->setText(word);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&Keyword:"), edtAcceptedWord);

    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, fields, QSize(367, 116));
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(edtAcceptedWord, &QLineEdit::textChanged, this, &TKeywordDialog::SharedOnChange);
    connect(btnOK, &QPushButton::clicked, this, &TKeywordDialog::ConfirmChanges);
    SharedOnChange();
}

void TKeywordDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TKeywordDialog::SharedOnChange()
{
    btnOK->setEnabled(!TrimBlanks(edtAcceptedWord->text()).isEmpty());
}

void TKeywordDialog::ConfirmChanges()
{
    if (!btnOK->isEnabled())
        return;
    m_word = TrimBlanks(edtAcceptedWord->text());
    accept();
}
