// The selection after an import: one check line per collected address; the checked ones are approved on OK.
#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class TApprovedAddresses;
class TImportedAddresses;

class TImportSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    TImportSelectionDialog(const TImportedAddresses& collected, TApprovedAddresses& approved,
                           QWidget* parent = nullptr);

    // Shows the dialog modally; true when the user confirmed with OK.
    static bool Execute(const TImportedAddresses& collected, TApprovedAddresses& approved, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillList();
    void UpdateButtons();
    void CheckAllAddresses();
    void ConfirmChanges();

    const TImportedAddresses& m_collected;
    TApprovedAddresses& m_approved;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLabel* labInfo = nullptr;
        QListWidget* clbAddresses = nullptr;
        QPushButton* btnAll = nullptr;
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    TUi m_ui;
};
