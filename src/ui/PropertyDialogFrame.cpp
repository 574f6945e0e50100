/*
 * Builds the shared property-dialog layout: bold text, fields, a stretch, then OK and Cancel, with
 * a fixed size. Only Cancel is wired here; the caller connects OK to its own accept logic.
 */
#include "ui/PropertyDialogFrame.h"

#include "shell/HtmlHelp.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TPropertyDialogButtons LayOutPropertyDialog(QDialog* dialog, QLabel* info, QLayout* fields, QSize minimumSize)
{
    auto* buttons = new QDialogButtonBox(dialog);
    TPropertyDialogButtons result{buttons->addButton(QDialog::tr("OK"), QDialogButtonBox::AcceptRole),
                                  buttons->addButton(QDialog::tr("Cancel"), QDialogButtonBox::RejectRole)};
    result.ok->setDefault(true);

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(info);
    layout->addSpacing(6);
    layout->addLayout(fields);
    layout->addStretch();
    layout->addWidget(buttons);
    // The dialog is fixed at its layout's size hint, grown to at least the given minimum in each
    // dimension.
    dialog->setFixedSize(dialog->sizeHint().expandedTo(minimumSize));

    QObject::connect(result.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The topic callback returns an empty string, so F1 does not depend on any field.
    InstallHelpKey(dialog, [] { return QString(); });
    return result;
}
