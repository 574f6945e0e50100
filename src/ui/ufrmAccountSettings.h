// The mail account dialog: the account's address and filter switches, its POP3 server with a log-on test,
// and its SMTP server, on three pages. OK is enabled only while the account can work (valid address, both
// servers and the POP3 account name given) and writes every field back through the account's setters.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TMailAccount;

class TfrmAccountSettings : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAccountSettings(TMailAccount& account, QWidget* parent = nullptr);

    // " " + the date and time of the last check, or " Have not checked yet..." for a never-checked account.
    static QString LastCheckedText(const TMailAccount& account);

    QTabWidget* pcDefault;
    QWidget* tsGeneral;
    QWidget* tsIncoming;
    QWidget* tsOutgoing;

    QLineEdit* edtMailAddress;
    QCheckBox* cbCheckSender;
    QCheckBox* cbDeleteUnknown;
    QLabel* stLastChecked;

    QLineEdit* edtPOPServer;
    QSpinBox* cePOPPort;
    QLineEdit* edtPOPAccount;
    QLineEdit* edtPOPPassword;
    QPushButton* btnTestPOP3;

    QLineEdit* edtSMTPServer;
    QSpinBox* ceSMTPPort;
    QLineEdit* edtSMTPAccount;

    QPushButton* btnOK;
    QPushButton* btnCancel;

    // Logs on to the POP3 server with the values typed in and reports the result; changes nothing.
    void btnTestPOP3Click();

    void done(int result) override; // refused while the test runs

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* CreateGeneralPage();
    QWidget* CreateIncomingPage();
    QWidget* CreateOutgoingPage();
    void FillControls();
    void SharedOnChange();
    void btnOKClick();

    TMailAccount& m_account;
    bool m_testing = false;
};
