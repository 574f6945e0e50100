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

    FillList();
    connect(clbAddresses, &QListWidget::itemChanged, this, &TImportSelectionDialog::UpdateButtons);
    connect(btnAll, &QPushButton::clicked, this, &TImportSelectionDialog::CheckAllAddresses);
    connect(btnOK, &QPushButton::clicked, this, &TImportSelectionDialog::ConfirmChanges);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateButtons();
}

void TImportSelectionDialog::FillList()
{
    for (int i = 0; i < m_collected.Count(); ++i) {
        auto* line = new QListWidgetItem(m_collected.Items(i).DisplayText(), clbAddresses);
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
    for (int i = 0; i < clbAddresses->count() && !anyChecked; ++i)
        anyChecked = clbAddresses->item(i)->checkState() == Qt::Checked;
    btnAll->setEnabled(clbAddresses->count() > 0);
    btnOK->setEnabled(anyChecked);
}

void TImportSelectionDialog::CheckAllAddresses()
{
    // One re-evaluation at the end instead of one per line: a long list stays quick.
    const QSignalBlocker quiet(clbAddresses);
    for (int i = 0; i < clbAddresses->count(); ++i)
        clbAddresses->item(i)->setCheckState(Qt::Checked);
    UpdateButtons();
}

void TImportSelectionDialog::ConfirmChanges()
{
    for (int i = 0; i < clbAddresses->count(); ++i) {
        if (clbAddresses->item(i)->checkState() != Qt::Checked)
            continue;
        const TImportedAddress& entry = m_collected.Items(i);
        m_approved.AddCopy(TApprovedAddress(entry.Address(), entry.Name()));
    }
    accept();
}

bool TImportSelectionDialog::Execute(const TImportedAddresses& collected, TApprovedAddresses& approved,
                                     QWidget* parent)
{
    TImportSelectionDialog dialog(collected, approved, parent);
    return dialog.exec() == QDialog::Accepted;
}
