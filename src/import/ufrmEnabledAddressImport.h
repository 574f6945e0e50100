// The selection after an import: one check line per collected address; the checked ones are approved on OK.
#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class TEnabledAddresses;
class TImportedAddresses;

class TfrmEnabledAddressImport : public QDialog
{
    Q_OBJECT

public:
    TfrmEnabledAddressImport(const TImportedAddresses& collected, TEnabledAddresses& approved,
                             QWidget* parent = nullptr);

    // Shows the dialog modally; true when the user confirmed with OK.
    static bool Execute(const TImportedAddresses& collected, TEnabledAddresses& approved, QWidget* parent);

    QLabel* labInfo;
    QListWidget* clbAddresses;
    QPushButton* btnAll;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillList();
    void UpdateButtons();
    void btnAllClick();
    void btnOKClick();

    const TImportedAddresses& m_collected;
    TEnabledAddresses& m_approved;
};
