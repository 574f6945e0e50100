// The question before an import: the address books only, or the mail folders as well.
#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;
class QRadioButton;

class TImportStartDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TImportStartDialog(QWidget* parent = nullptr);

    bool IncludeMailFolders() const;

    // Shows the dialog modally: nothing when cancelled, otherwise whether mail folders are included.
    static std::optional<bool> Execute(QWidget* parent);

    QLabel* labInfo;
    QRadioButton* rbAddressBook;
    QRadioButton* rbMailFolders;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void ConfirmChanges();
};
