#include "ui/ApprovedDomainDialog.h"

#include "ui/PropertyDialogFrame.h"

#include "protocols/MessageHeaders.h"
#include "storage/ApprovedLists.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TApprovedDomainDialog::TApprovedDomainDialog(TApprovedDomain& domain, QWidget* parent)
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
    auto* labAt = new QLabel(QStringLiteral("@"), this);
    labAt->setFont(bold);
    auto* field = new QHBoxLayout;
    field->addWidget(labValue);
    field->addWidget(labAt);
    field->addWidget(edtValue, 1);

    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, field, QSize(347, 117));
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(edtValue, &QLineEdit::textChanged, this, &TApprovedDomainDialog::SharedOnChange);
    connect(btnOK, &QPushButton::clicked, this, &TApprovedDomainDialog::ConfirmChanges);
    SharedOnChange();
}

void TApprovedDomainDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TApprovedDomainDialog::SharedOnChange()
{
    btnOK->setEnabled(IsValidDomain(edtValue->text()));
}

void TApprovedDomainDialog::ConfirmChanges()
{
    if (!btnOK->isEnabled())
        return;
    m_domain.SetValue(edtValue->text());
    accept();
}
