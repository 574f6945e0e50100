/*
 * Edits one approved sender, its address and its name, directly in the record it is given. The
 * fields start from that record. OK is enabled only while IsValidAddress accepts the address as
 * typed. Accepting writes both fields back through the setters; Cancel leaves the record
 * untouched. Only the address field drives the rule, so the name may be anything, empty included.
 */
#include "ui/ufrmEnabledAddressSettings.h"

#include "protocols/uMessageHeaders.h"
#include "shell/uHtmlHelp.h"
#include "storage/uclassEnabledAddresses.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmEnabledAddressSettings::TfrmEnabledAddressSettings(TEnabledAddress& address, QWidget* parent)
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
    // The size is fixed at the layout's preferred size, but never below 347 by 147 pixels.
    setFixedSize(sizeHint().expandedTo(QSize(347, 147)));

    // The name field is not connected: changing it never changes whether OK is enabled.
    connect(edtValue, &QLineEdit::textChanged, this, &TfrmEnabledAddressSettings::SharedOnChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmEnabledAddressSettings::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallHelpKey(this, [] { return QString(); });
    // Sets OK for the starting address before the first edit.
    SharedOnChange();
}

void TfrmEnabledAddressSettings::showEvent(QShowEvent* event)
{
    // Rechecks the rule each time the dialog is shown.
    SharedOnChange();
    QDialog::showEvent(event);
}

void TfrmEnabledAddressSettings::SharedOnChange()
{
    // As typed: a blank around the address keeps OK disabled, so what is confirmed is what is stored.
    btnOK->setEnabled(IsValidAddress(edtValue->text()));
}

void TfrmEnabledAddressSettings::btnOKClick()
{
    // Checks the rule again, so an invalid address never reaches the record.
    if (!btnOK->isEnabled())
        return;
    m_address.SetAddress(edtValue->text());
    // The name is stored exactly as typed, untrimmed.
    m_address.SetName(edtName->text());
    accept();
}
