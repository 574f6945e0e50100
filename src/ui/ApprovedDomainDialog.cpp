/*
 * Builds the approved-domain form over a TApprovedDomain held by reference. Its single field holds
 * the part after the at sign, which sits as a fixed bold "@" between the label and the field. Each
 * edit, and each showing of the dialog, rechecks the text with IsValidDomain to enable OK.
 * ConfirmChanges stores the text exactly as typed and accepts, so Cancel changes nothing.
 */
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

    m_ui.edtValue = new QLineEdit(domain.Value(), this);
    auto* labValue = new QLabel(tr("&Domain:"), this);
    // The buddy makes the label's Alt+D mnemonic move the focus to the field, since the label is
    // not in a form row.
    labValue->setBuddy(m_ui.edtValue);
    auto* labAt = new QLabel(QStringLiteral("@"), this);
    labAt->setFont(bold);
    auto* field = new QHBoxLayout;
    field->addWidget(labValue);
    field->addWidget(labAt);
    // With stretch factor 1 the field takes whatever width the two labels leave.
    field->addWidget(m_ui.edtValue, 1);

    const TPropertyDialogButtons buttons = LayOutPropertyDialog(this, labInfo, field, QSize(347, 117));
    m_ui.btnOK = buttons.ok;
    m_ui.btnCancel = buttons.cancel;

    connect(m_ui.edtValue, &QLineEdit::textChanged, this, &TApprovedDomainDialog::SharedOnChange);
    connect(m_ui.btnOK, &QPushButton::clicked, this, &TApprovedDomainDialog::ConfirmChanges);
    SharedOnChange();

    // Tests and keyboard users find the controls by name.
    m_ui.edtValue->setObjectName(QStringLiteral("edtValue"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

void TApprovedDomainDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TApprovedDomainDialog::SharedOnChange()
{
    m_ui.btnOK->setEnabled(IsValidDomain(m_ui.edtValue->text()));
}

void TApprovedDomainDialog::ConfirmChanges()
{
    // An invalid domain never reaches the record, even if ConfirmChanges is reached without the
    // button being enabled.
    if (!m_ui.btnOK->isEnabled())
        return;
    m_domain.SetValue(m_ui.edtValue->text());
    accept();
}
