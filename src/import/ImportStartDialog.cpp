/*
 * Asks whether to import from the address books only or from the mail folders as well, with the
 * mail-folder choice preselected. Execute runs the dialog modally and returns an empty optional on
 * Cancel. Otherwise it reads the radio state after exec returns, while the dialog object still
 * exists.
 */
#include "import/ImportStartDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TImportStartDialog::TImportStartDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Address import"));
    m_ui.labInfo =
        new QLabel(tr("The following operation may take a few minutes, and in some cases a Microsoft Outlook "
                      "security alert may appear. If so, the recommended setting is \"Allow access for 1-2 "
                      "minutes!\""),
                   this);
    m_ui.labInfo->setWordWrap(true);
    m_ui.rbAddressBook = new QRadioButton(tr("Import addresses from the &address book"), this);
    m_ui.rbMailFolders =
        new QRadioButton(tr("Import addresses from the address book and &mail folders"), this);
    // Both radio buttons share a parent and are therefore auto-exclusive: exactly one stays
    // checked, so IncludeMailFolders always has an answer.
    m_ui.rbMailFolders->setChecked(true);
    m_ui.btnOK = new QPushButton(tr("OK"), this);
    m_ui.btnOK->setDefault(true);
    m_ui.btnCancel = new QPushButton(tr("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ui.btnOK);
    buttons->addWidget(m_ui.btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_ui.labInfo);
    layout->addWidget(m_ui.rbAddressBook);
    layout->addWidget(m_ui.rbMailFolders);
    layout->addLayout(buttons);
    // SetFixedSize keeps the dialog at its layout's size hint. With the label's width fixed, the
    // wrapped text decides the height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_ui.labInfo->setFixedWidth(380);

    connect(m_ui.btnOK, &QPushButton::clicked, this, &TImportStartDialog::ConfirmChanges);
    connect(m_ui.btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Tests and keyboard users find the controls by name.
    m_ui.labInfo->setObjectName(QStringLiteral("labInfo"));
    m_ui.rbAddressBook->setObjectName(QStringLiteral("rbAddressBook"));
    m_ui.rbMailFolders->setObjectName(QStringLiteral("rbMailFolders"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

bool TImportStartDialog::IncludeMailFolders() const
{
    return m_ui.rbMailFolders->isChecked();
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
    // Closing the window by its title bar also rejects and gives no value.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.IncludeMailFolders();
}
