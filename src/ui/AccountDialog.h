// The mail account dialog: the account's address and filter switches, its POP3 server with a log-on test,
// and its SMTP server with its login, each with its protection (none, STARTTLS, TLS), on three pages. OK is
// enabled only while the account can work (valid address, both servers and the POP3 account name given)
// and writes every field back through the account's setters. The POP3 test shows a certificate that could
// not be verified and lets the user trust exactly that one for this account.
#pragma once

#include "protocols/LineConnection.h"
#include "storage/MailAccounts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TBackgroundJob;

class TAccountDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TAccountDialog(TMailAccount& account, QWidget* parent = nullptr);

    // " " + the date and time of the last check, or " Have not checked yet..." for a never-checked account;
    // on a second line why the last attempt failed, when it did.
    static QString LastCheckedText(const TMailAccount& account);

    // Logs on to the POP3 server with the values typed in and reports the result; changes nothing. The
    // log-on runs on a thread of its own; the window answers meanwhile, and Testing() says when it is over.
    void TestIncomingServer();
    bool Testing() const { return m_testing; }

    void done(int result) override; // refused while the test runs

    // The fingerprint of the POP3 server's certificate the user trusts by hand (written back on OK).
    const QString& TrustedPopCertificate() const { return m_popCertSha256; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* CreateGeneralPage();
    QWidget* CreateIncomingPage();
    QWidget* CreateOutgoingPage();
    void FillControls();
    // Proposes the usual port of the chosen protection unless the user typed another.
    void SecurityChanged(QComboBox* security, QSpinBox* port, int (*usualPort)(TSecurity),
                         TSecurity& previous);
    // Asks whether to trust the certificate the test could not verify; true when the user does.
    bool TrustCertificate(const QString& reason, const QSslCertificate& certificate);
    void SharedOnChange();
    void ConfirmChanges();
    void StartPop3Test();
    void Pop3TestEnded(const TMailAccounts::TPop3TestResult& result);
    void FinishPop3Test();

    TMailAccount& m_account;
    bool m_testing = false;
    TBackgroundJob* m_testJob;
    QString m_popCertSha256;
    TSecurity m_popSecurity = TSecurity::None; // as last chosen, for the port proposal
    TSecurity m_smtpSecurity = TSecurity::None;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QTabWidget* pcDefault = nullptr;
        QWidget* tsGeneral = nullptr;
        QWidget* tsIncoming = nullptr;
        QWidget* tsOutgoing = nullptr;
        QLineEdit* edtMailAddress = nullptr;
        QCheckBox* cbCheckSender = nullptr;
        QCheckBox* cbDeleteUnknown = nullptr;
        QLabel* stLastChecked = nullptr;
        QLineEdit* edtPOPServer = nullptr;
        QComboBox* cbPOPSecurity = nullptr;
        QSpinBox* cePOPPort = nullptr;
        QLineEdit* edtPOPAccount = nullptr;
        QLineEdit* edtPOPPassword = nullptr;
        QPushButton* btnTestPOP3 = nullptr;
        QLineEdit* edtSMTPServer = nullptr;
        QComboBox* cbSMTPSecurity = nullptr;
        QSpinBox* ceSMTPPort = nullptr;
        QLineEdit* edtSMTPAccount = nullptr;
        QLineEdit* edtSMTPPassword = nullptr; // blank: the POP3 password
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    TUi m_ui;
};
