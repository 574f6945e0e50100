// The approved-sender dialog: edits one approved address and its name. OK is enabled only for a valid
// address and writes both back into the record it was given.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TApprovedAddress;

class TApprovedAddressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TApprovedAddressDialog(TApprovedAddress& address, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SharedOnChange();
    void ConfirmChanges();

    TApprovedAddress& m_address;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLineEdit* edtValue = nullptr;
        QLineEdit* edtName = nullptr;
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    TUi m_ui;
};
