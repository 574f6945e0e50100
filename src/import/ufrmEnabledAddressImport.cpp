/*
 * Shows the collected addresses as unchecked check lines in the list's order, so row i is always
 * Items(i). OK copies each checked entry into the approved list and accepts, while Cancel rejects
 * and leaves the approved list unchanged. UpdateButtons keeps All usable only when there are
 * lines, and OK only while at least one is checked.
 */
#include "import/ufrmEnabledAddressImport.h"

#include "import/uclassImportedAddresses.h"
#include "storage/uclassEnabledAddresses.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrmEnabledAddressImport::TfrmEnabledAddressImport(const TImportedAddresses& collected,
                                                   TEnabledAddresses& approved, QWidget* parent)
    : QDialog(parent), m_collected(collected), m_approved(approved)
{
    setWindowTitle(tr("Address import "));
    labInfo = new QLabel(tr("Select the addresses you wish to approve."), this);
    clbAddresses = new QListWidget(this);
    btnAll = new QPushButton(tr("&All"), this);
    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAll);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labInfo);
    layout->addWidget(clbAddresses);
    layout->addLayout(buttons);
    resize(420, 360);

    // Filled before itemChanged is connected, so creating the lines does not call UpdateButtons
    // once per line.
    FillList();
    connect(clbAddresses, &QListWidget::itemChanged, this, &TfrmEnabledAddressImport::UpdateButtons);
    connect(btnAll, &QPushButton::clicked, this, &TfrmEnabledAddressImport::btnAllClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmEnabledAddressImport::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateButtons();
}

void TfrmEnabledAddressImport::FillList()
{
    for (int i = 0; i < m_collected.Count(); ++i) {
        auto* line = new QListWidgetItem(m_collected.Items(i).DisplayText(), clbAddresses);
        // Lines can be checked but not selected or edited.
        line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        line->setCheckState(Qt::Unchecked);
    }
}

void TfrmEnabledAddressImport::showEvent(QShowEvent* event)
{
    UpdateButtons();
    QDialog::showEvent(event);
}

void TfrmEnabledAddressImport::UpdateButtons()
{
    bool anyChecked = false;
    // Stops at the first checked line.
    for (int i = 0; i < clbAddresses->count() && !anyChecked; ++i)
        anyChecked = clbAddresses->item(i)->checkState() == Qt::Checked;
    btnAll->setEnabled(clbAddresses->count() > 0);
    btnOK->setEnabled(anyChecked);
}

void TfrmEnabledAddressImport::btnAllClick()
{
    // One re-evaluation at the end instead of one per line: a long list stays quick.
    const QSignalBlocker quiet(clbAddresses);
    for (int i = 0; i < clbAddresses->count(); ++i)
        clbAddresses->item(i)->setCheckState(Qt::Checked);
    UpdateButtons();
}

void TfrmEnabledAddressImport::btnOKClick()
{
    for (int i = 0; i < clbAddresses->count(); ++i) {
        if (clbAddresses->item(i)->checkState() != Qt::Checked)
            continue;
        // The index of the row is the index into m_collected, because FillList built the rows in
        // that order.
        const TImportedAddress& entry = m_collected.Items(i);
        m_approved.AddCopy(TEnabledAddress(entry.Address(), entry.Name()));
    }
    accept();
}

// Changes reach the approved list only through btnOKClick, so a cancelled dialog changes nothing.
bool TfrmEnabledAddressImport::Execute(const TImportedAddresses& collected, TEnabledAddresses& approved,
                                       QWidget* parent)
{
    TfrmEnabledAddressImport dialog(collected, approved, parent);
    return dialog.exec() == QDialog::Accepted;
}
