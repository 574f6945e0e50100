/*
 * Shows one checkable line per collected address, in the order of m_collected's Items, so row i
 * always stands for item i. ConfirmChanges relies on that to copy each checked row into the
 * approved list before accepting. UpdateButtons enables OK only while some line is checked and All
 * only while the list has lines. It runs after construction, on every item change and when the
 * dialog is shown. Cancel rejects and leaves the approved list untouched.
 */
#include "import/ImportSelectionDialog.h"

#include "import/ImportedAddresses.h"
#include "storage/ApprovedLists.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TImportSelectionDialog::TImportSelectionDialog(const TImportedAddresses& collected,
                                               TApprovedAddresses& approved, QWidget* parent)
    : QDialog(parent), m_collected(collected), m_approved(approved)
{
    setWindowTitle(tr("Address import "));
    m_ui.labInfo = new QLabel(tr("Select the addresses you wish to approve."), this);
    m_ui.clbAddresses = new QListWidget(this);
    m_ui.btnAll = new QPushButton(tr("&All"), this);
    m_ui.btnOK = new QPushButton(tr("OK"), this);
    m_ui.btnOK->setDefault(true);
    m_ui.btnCancel = new QPushButton(tr("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ui.btnAll);
    buttons->addStretch();
    buttons->addWidget(m_ui.btnOK);
    buttons->addWidget(m_ui.btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_ui.labInfo);
    layout->addWidget(m_ui.clbAddresses);
    layout->addLayout(buttons);
    resize(420, 360);

    FillList();
    connect(m_ui.clbAddresses, &QListWidget::itemChanged, this, &TImportSelectionDialog::UpdateButtons);
    connect(m_ui.btnAll, &QPushButton::clicked, this, &TImportSelectionDialog::CheckAllAddresses);
    connect(m_ui.btnOK, &QPushButton::clicked, this, &TImportSelectionDialog::ConfirmChanges);
    connect(m_ui.btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateButtons();

    // Tests and keyboard users find the controls by name.
    m_ui.labInfo->setObjectName(QStringLiteral("labInfo"));
    m_ui.clbAddresses->setObjectName(QStringLiteral("clbAddresses"));
    m_ui.btnAll->setObjectName(QStringLiteral("btnAll"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

void TImportSelectionDialog::FillList()
{
    for (int i = 0; i < m_collected.Count(); ++i) {
        auto* line = new QListWidgetItem(m_collected.Items(i).DisplayText(), m_ui.clbAddresses);
        // Without Qt::ItemIsSelectable a line can be checked but not selected. All lines start
        // unchecked, so OK stays disabled until one is checked.
        line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        line->setCheckState(Qt::Unchecked);
    }
}

void TImportSelectionDialog::showEvent(QShowEvent* event)
{
    UpdateButtons();
    QDialog::showEvent(event);
}

void TImportSelectionDialog::UpdateButtons()
{
    bool anyChecked = false;
    // The loop stops at the first checked line.
    for (int i = 0; i < m_ui.clbAddresses->count() && !anyChecked; ++i)
        anyChecked = m_ui.clbAddresses->item(i)->checkState() == Qt::Checked;
    m_ui.btnAll->setEnabled(m_ui.clbAddresses->count() > 0);
    m_ui.btnOK->setEnabled(anyChecked);
}

void TImportSelectionDialog::CheckAllAddresses()
{
    // One re-evaluation at the end instead of one per line: a long list stays quick.
    const QSignalBlocker quiet(m_ui.clbAddresses);
    for (int i = 0; i < m_ui.clbAddresses->count(); ++i)
        m_ui.clbAddresses->item(i)->setCheckState(Qt::Checked);
    UpdateButtons();
}

void TImportSelectionDialog::ConfirmChanges()
{
    for (int i = 0; i < m_ui.clbAddresses->count(); ++i) {
        if (m_ui.clbAddresses->item(i)->checkState() != Qt::Checked)
            continue;
        // Row i maps to item i because FillList added the items in that order and the list is
        // never re-sorted.
        const TImportedAddress& entry = m_collected.Items(i);
        m_approved.AddCopy(TApprovedAddress(entry.Address(), entry.Name()));
    }
    accept();
}

// The dialog lives on the stack for the modal run. On true, the approved list has already been
// extended by ConfirmChanges.
bool TImportSelectionDialog::Execute(const TImportedAddresses& collected, TApprovedAddresses& approved,
                                     QWidget* parent)
{
    TImportSelectionDialog dialog(collected, approved, parent);
    return dialog.exec() == QDialog::Accepted;
}
