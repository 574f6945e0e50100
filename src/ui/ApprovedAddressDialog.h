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

    QLineEdit* edtValue;
    QLineEdit* edtName;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SharedOnChange();
    void ConfirmChanges();

    TApprovedAddress& m_address;
};
