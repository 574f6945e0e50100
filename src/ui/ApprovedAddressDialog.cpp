#include "ui/ApprovedAddressDialog.h"

#include "ui/PropertyDialogFrame.h"

#include "protocols/MessageHeaders.h"
#include "storage/ApprovedLists.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TApprovedAddressDialog::TApprovedAddressDialog(TApprovedAddress& address, QWidget* parent)
    : QDialog(parent), m_address(address)
{
    setWindowTitle(tr("Approved sender"));
    auto* labInfo = new QLabel(tr("Messages from the following addresses will always be admitted. "), this);
    labInfo->setWordWrap(true);
    QFont bold = labInfo->font();
    bold.setBold(true);
    labInfo->setFont(bold);

    edtValue = new QLineEdit(address.Address(), this);
    edtName = new QLineEdit(address.Name(), this);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&E-mail address:"), edtValue);
    fields->addRow(tr("&Name:"), edtName);

    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, fields, QSize(347, 147));
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(edtValue, &QLineEdit::textChanged, this, &TApprovedAddressDialog::SharedOnChange);
    connect(btnOK, &QPushButton::clicked, this, &TApprovedAddressDialog::ConfirmChanges);
    SharedOnChange();
}

void TApprovedAddressDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TApprovedAddressDialog::SharedOnChange()
{
    // As typed: a blank around the address keeps OK disabled, so what is confirmed is what is stored.
    btnOK->setEnabled(IsValidAddress(edtValue->text()));
}

void TApprovedAddressDialog::ConfirmChanges()
{
    if (!btnOK->isEnabled())
        return;
    m_address.SetAddress(edtValue->text());
    m_address.SetName(edtName->text());
    accept();
}
