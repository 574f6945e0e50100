#include "import/ImportStartDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TImportStartDialog::TImportStartDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Address import"));
    labInfo =
        new QLabel(tr("The following operation may take a few minutes, and in some cases a Microsoft Outlook "
                      "security alert may appear. If so, the recommended setting is \"Allow access for 1-2 "
                      "minutes!\""),
                   this);
    labInfo->setWordWrap(true);
    rbAddressBook = new QRadioButton(tr("Import addresses from the &address book"), this);
    rbMailFolders = new QRadioButton(tr("Import addresses from the address book and &mail folders"), this);
    rbMailFolders->setChecked(true);
    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labInfo);
    layout->addWidget(rbAddressBook);
    layout->addWidget(rbMailFolders);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    labInfo->setFixedWidth(380);

    connect(btnOK, &QPushButton::clicked, this, &TImportStartDialog::ConfirmChanges);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TImportStartDialog::IncludeMailFolders() const
{
    return rbMailFolders->isChecked();
}

// On Linux no other program can hold the folder files open in a way that spoils the read, so OK always
// closes.
void TImportStartDialog::ConfirmChanges()
{
    accept();
}

std::optional<bool> TImportStartDialog::Execute(QWidget* parent)
{
    TImportStartDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.IncludeMailFolders();
}
