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

private:
    void ConfirmChanges();

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLabel* labInfo = nullptr;
        QRadioButton* rbAddressBook = nullptr;
        QRadioButton* rbMailFolders = nullptr;
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    TUi m_ui;
};
