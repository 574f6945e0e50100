// The approved-domain dialog: edits one approved domain. OK is enabled only for a valid domain and writes it
// back into the record it was given.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TApprovedDomain;

class TApprovedDomainDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TApprovedDomainDialog(TApprovedDomain& domain, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SharedOnChange();
    void ConfirmChanges();

    TApprovedDomain& m_domain;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLineEdit* edtValue = nullptr;
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    TUi m_ui;
};
