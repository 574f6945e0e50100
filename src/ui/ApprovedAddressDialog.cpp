/*
 * Builds the approved-sender form over a TApprovedAddress held by reference, with the address and
 * name fields filled from the record. The frame helper supplies the OK and Cancel buttons. Every
 * edit of the address, and every showing of the dialog, reruns the validity check that enables OK.
 * ConfirmChanges writes both fields into the record only while OK is enabled, then accepts, so
 * Cancel leaves the record untouched.
 */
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

    m_ui.edtValue = new QLineEdit(address.Address(), this);
    m_ui.edtName = new QLineEdit(address.Name(), this);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&E-mail address:"), m_ui.edtValue);
    fields->addRow(tr("&Name:"), m_ui.edtName);

    // LayOutPropertyDialog places the bold text, the fields and the buttons, and returns the two
    // buttons it made. OK and Cancel exist only after this call, so the connections and object
    // names below must come after it.
    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, fields, QSize(347, 147));
    m_ui.btnOK = buttons.ok;
    m_ui.btnCancel = buttons.cancel;

    connect(m_ui.edtValue, &QLineEdit::textChanged, this, &TApprovedAddressDialog::SharedOnChange);
    connect(m_ui.btnOK, &QPushButton::clicked, this, &TApprovedAddressDialog::ConfirmChanges);
    // Run once so that OK starts in the state the record's own address gives it, before any
    // typing.
    SharedOnChange();

    // Tests and keyboard users find the controls by name.
    m_ui.edtValue->setObjectName(QStringLiteral("edtValue"));
    m_ui.edtName->setObjectName(QStringLiteral("edtName"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

void TApprovedAddressDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TApprovedAddressDialog::SharedOnChange()
{
    // As typed: a blank around the address keeps OK disabled, so what is confirmed is what is stored.
    m_ui.btnOK->setEnabled(IsValidAddress(m_ui.edtValue->text()));
}

void TApprovedAddressDialog::ConfirmChanges()
{
    // A click that arrives while the address is invalid changes nothing; only an enabled OK writes
    // the record.
    if (!m_ui.btnOK->isEnabled())
        return;
    m_address.SetAddress(m_ui.edtValue->text());
    m_address.SetName(m_ui.edtName->text());
    accept();
}
