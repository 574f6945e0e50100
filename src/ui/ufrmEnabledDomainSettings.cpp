/*
 * Edits one approved domain directly in the record it is given. The field starts from the record's
 * value. OK is enabled only while IsValidDomain accepts the text as typed, and accepting writes it
 * back through SetValue. LayOutPropertyDialog arranges the label, the "@" row and the buttons at a
 * minimum size, and returns OK and Cancel; only OK is connected in this file.
 */
#include "ui/ufrmEnabledDomainSettings.h"

#include "ui/uPropertyDialogFrame.h"

#include "protocols/uMessageHeaders.h"
#include "storage/uclassEnabledAddresses.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmEnabledDomainSettings::TfrmEnabledDomainSettings(TEnabledDomain& domain, QWidget* parent)
    : QDialog(parent), m_domain(domain)
{
    setWindowTitle(tr("Approved domains"));
    auto* labInfo = new QLabel(tr("Admit all messages from addresses with the following domain "), this);
    labInfo->setWordWrap(true);
    QFont bold = labInfo->font();
    bold.setBold(true);
    labInfo->setFont(bold);

    edtValue = new QLineEdit(domain.Value(), this);
    auto* labValue = new QLabel(tr("&Domain:"), this);
    labValue->setBuddy(edtValue);
    // The "@" is a label only: the field holds the part after it, and that text alone is stored.
    auto* labAt = new QLabel(QStringLiteral("@"), this);
    labAt->setFont(bold);
    auto* field = new QHBoxLayout;
    field->addWidget(labValue);
    field->addWidget(labAt);
    field->addWidget(edtValue, 1);

    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, field, QSize(347, 117));
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(edtValue, &QLineEdit::textChanged, this, &TfrmEnabledDomainSettings::SharedOnChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmEnabledDomainSettings::btnOKClick);
    // Sets OK for the starting value before the first edit.
    SharedOnChange();
}

void TfrmEnabledDomainSettings::showEvent(QShowEvent* event)
{
    // Rechecks the rule each time the dialog is shown.
    SharedOnChange();
    QDialog::showEvent(event);
}

void TfrmEnabledDomainSettings::SharedOnChange()
{
    btnOK->setEnabled(IsValidDomain(edtValue->text()));
}

void TfrmEnabledDomainSettings::btnOKClick()
{
    // Checks the rule again, so an invalid domain never reaches the record.
    if (!btnOK->isEnabled())
        return;
    m_domain.SetValue(edtValue->text());
    accept();
}
