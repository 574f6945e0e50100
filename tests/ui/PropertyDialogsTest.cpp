// The four property dialogs: which input enables OK, what OK writes back and Cancel leaves alone, the
// account dialog's POP3 test against the real Dovecot, and their keyboard use.
#include "ui/AccountDialog.h"
#include "ui/ApprovedAddressDialog.h"
#include "ui/ApprovedDomainDialog.h"
#include "ui/KeywordDialog.h"

#include "platform/LinuxPlatform.h"
#include "shell/MessageDialogs.h"
#include "storage/ApprovedLists.h"
#include "storage/MailAccounts.h"

#include "FindChild.h"
#include "KeyboardCheck.h"
#include "TestServers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>

#include <gtest/gtest.h>

using siftgate::test::CheckKeyboard;
using siftgate::test::Child;
using siftgate::test::DovecotServer;

namespace {

// The desktop as the tests want it: connected or not.
class TestPlatform final : public TPlatform
{
public:
    // HomeFolder returns the real home path and ForeignMailStores hands out the Linux stores held
    // in m_stores, so the connection flag below is the one thing a test changes here.
    QString HomeFolder() const override { return QDir::homePath(); }
    const TForeignMailStores& ForeignMailStores() const override { return m_stores; }
    bool IsInternetConnected() const override { return connected; }
    // Public so a test can set it before clicking the POP3 test button; false makes the dialog ask
    // a warning question before it connects (see the no-connection test).
    bool connected = true;

private:
    TLinuxForeignMailStores m_stores;
};

// One call that reached the message responder: its text, icon type and button set, kept in order
// in m_shown so a test can check what was asked and shown after the fact.
struct ShownMessage
{
    QString text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
};

// Each test gets the test platform and a recording message responder in SetUp, and both are
// removed in TearDown, so no modal box ever opens and every message is kept in m_shown.
class PropertyDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before any dialog is built, because the dialogs ask the platform things such
        // as the connection state while they run.
        SetPlatform(&m_platform);
        // Instead of a modal box, each message is appended to m_shown and answered with m_answer;
        // a test sets m_answer before a click to choose Yes, No or Cancel for the questions that
        // follow.
        SetMessageDialogResponder([this](const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
            m_shown.append({text, type, buttons});
            return m_answer;
        });
    }
    void TearDown() override
    {
        // The responder is cleared and the platform pointer set to null so that nothing called
        // after this test reaches this fixture's members, which are destroyed with it.
        SetMessageDialogResponder({});
        SetPlatform(nullptr);
    }

    // An account dialog whose fields make a usable account.
    static void FillUsable(TAccountDialog& dialog)
    {
        // The mail address, POP server, POP account and SMTP server are what the OK check
        // requires; the SMTP account is left out because it is optional.
        Child<QLineEdit>(dialog, "edtMailAddress")->setText(QStringLiteral("me@home.test"));
        Child<QLineEdit>(dialog, "edtPOPServer")->setText(QStringLiteral("pop.home.test"));
        Child<QLineEdit>(dialog, "edtPOPAccount")->setText(QStringLiteral("me"));
        Child<QLineEdit>(dialog, "edtSMTPServer")->setText(QStringLiteral("smtp.home.test"));
    }

    TestPlatform m_platform;
    QList<ShownMessage> m_shown;
    // Given back for every message; tests that need a different answer to a question set mrCancel,
    // mrYes or mrNo first.
    int m_answer = mrOk;
};

// ---- Which input enables OK ----

TEST_F(PropertyDialogs, AddressEnablesOkAsTypedInTheAddressDialogAndTrimmedInTheAccountDialog)
{
    // Each row gives an address and whether OK should be enabled in the address dialog and in the
    // account dialog; the columns differ only for a leading or trailing blank, which the account
    // dialog trims before checking and the address dialog rejects.
    const struct
    {
        const char* address;
        bool addressDialog;
        bool accountDialog;
    } cases[] = {
        {"john@example.com", true, true},
        {"a_b-1@mx.example.com", true, true}, // letter, underscore, hyphen, digit; two dots in the domain
        {" john@example.com", false, true},   // a leading blank
        {"john@example.com ", false, true},
        {"", false, false},
        {"a..b@example.com", false, false},
        {"ab@exa..mple.com", false, false},
        {"@example.com", false, false},
        {"ab@example.c", false, false}, // the only dot among the last two characters
        {"ab@example.com.", false, false},
        {"a b@example.com", false, false},
    };
    // New dialogs on new objects for every row, so no text or button state carries from one case
    // to the next.
    for (const auto& c : cases) {
        TApprovedAddress address;
        TApprovedAddressDialog addressDialog(address);
        // Setting the text alone must update OK at once, without any focus change or key event.
        Child<QLineEdit>(addressDialog, "edtValue")->setText(QString::fromUtf8(c.address));
        EXPECT_EQ(Child<QPushButton>(addressDialog, "btnOK")->isEnabled(), c.addressDialog) << c.address;

        TMailAccount account;
        TAccountDialog accountDialog(account);
        // The other required fields are filled first so the address is the only thing that decides
        // whether OK is enabled.
        FillUsable(accountDialog);
        Child<QLineEdit>(accountDialog, "edtMailAddress")->setText(QString::fromUtf8(c.address));
        EXPECT_EQ(Child<QPushButton>(accountDialog, "btnOK")->isEnabled(), c.accountDialog) << c.address;
    }
}

TEST_F(PropertyDialogs, AccountNeedsBothServersAndThePop3AccountName)
{
    TMailAccount account;
    TAccountDialog dialog(account);
    // A default account has all required fields empty, so OK starts disabled.
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnOK")->isEnabled()) << "a new account";
    FillUsable(dialog);
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
    Child<QLineEdit>(dialog, "edtSMTPAccount")->clear();
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOK")->isEnabled()) << "the SMTP account name is optional";
    // Each required field in turn is set to blanks and a tab, which must disable OK, so text of
    // whitespace alone counts as empty.
    for (QLineEdit* required :
         {Child<QLineEdit>(dialog, "edtPOPServer"), Child<QLineEdit>(dialog, "edtPOPAccount"),
          Child<QLineEdit>(dialog, "edtSMTPServer")}) {
        const QString kept = required->text();
        required->setText(QStringLiteral(" \t "));
        EXPECT_FALSE(Child<QPushButton>(dialog, "btnOK")->isEnabled())
            << required->objectName().toStdString() << kept.toStdString();
        // Restoring the kept text must enable OK again, so each field is tested alone with the
        // other two still valid.
        required->setText(kept);
        EXPECT_TRUE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
    }
}

TEST_F(PropertyDialogs, DomainAndKeywordEnableOkOnlyForValidText)
{
    // A valid domain here needs a dot, nothing after the last label, no '@', and a last label
    // longer than one letter: "ab.c" fails while "cd.ef" and "a.b.cd" pass.
    const struct
    {
        const char* domain;
        bool valid;
    } domains[] = {{"cd.ef", true},   {"a.b.cd", true}, {"com", false},
                   {"cd.ef.", false}, {"ab.c", false},  {"@cd.ef", false}};
    for (const auto& c : domains) {
        TApprovedDomain domain;
        TApprovedDomainDialog dialog(domain);
        Child<QLineEdit>(dialog, "edtValue")->setText(QString::fromUtf8(c.domain));
        EXPECT_EQ(Child<QPushButton>(dialog, "btnOK")->isEnabled(), c.valid) << c.domain;
    }

    // Built on an empty word, the keyword dialog starts with OK disabled; three blanks still count
    // as empty, and a single letter is enough.
    TKeywordDialog keyword(QString{});
    EXPECT_FALSE(Child<QPushButton>(keyword, "btnOK")->isEnabled());
    Child<QLineEdit>(keyword, "edtAcceptedWord")->setText(QStringLiteral("   "));
    EXPECT_FALSE(Child<QPushButton>(keyword, "btnOK")->isEnabled()) << "blanks only";
    Child<QLineEdit>(keyword, "edtAcceptedWord")->setText(QStringLiteral("x"));
    EXPECT_TRUE(Child<QPushButton>(keyword, "btnOK")->isEnabled());
}

// ---- What OK writes and Cancel keeps ----

TEST_F(PropertyDialogs, OkWritesThroughTheSettersAndCancelWritesNothing)
{
    TApprovedAddress address(QStringLiteral("old@home.test"), QStringLiteral("Old"));
    {
        // The dialog shows the stored address and name when it opens; after edits, Cancel gives
        // Rejected and must leave both values as they were.
        TApprovedAddressDialog dialog(address);
        EXPECT_EQ(Child<QLineEdit>(dialog, "edtValue")->text(), QStringLiteral("old@home.test"));
        EXPECT_EQ(Child<QLineEdit>(dialog, "edtName")->text(), QStringLiteral("Old"));
        Child<QLineEdit>(dialog, "edtValue")->setText(QStringLiteral("New@Home.TEST"));
        Child<QLineEdit>(dialog, "edtName")->setText(QStringLiteral("  New Name "));
        Child<QPushButton>(dialog, "btnCancel")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(address.Address(), QStringLiteral("old@home.test"));
    EXPECT_EQ(address.Name(), QStringLiteral("Old"));
    {
        TApprovedAddressDialog dialog(address);
        Child<QLineEdit>(dialog, "edtValue")->setText(QStringLiteral("New@Home.TEST"));
        Child<QLineEdit>(dialog, "edtName")->setText(QStringLiteral("  New Name "));
        Child<QPushButton>(dialog, "btnOK")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(address.Address(), QStringLiteral("new@home.test"));
    EXPECT_EQ(address.Name(), QStringLiteral("New Name"));

    TApprovedDomain domain(QStringLiteral("old.test"));
    {
        // Cancel keeps "old.test"; the following OK stores the mixed-case domain lower-cased,
        // "Mail.Example.COM" becoming "mail.example.com".
        TApprovedDomainDialog dialog(domain);
        EXPECT_EQ(Child<QLineEdit>(dialog, "edtValue")->text(), QStringLiteral("old.test"));
        Child<QLineEdit>(dialog, "edtValue")->setText(QStringLiteral("Mail.Example.COM"));
        Child<QPushButton>(dialog, "btnCancel")->click();
    }
    EXPECT_EQ(domain.Value(), QStringLiteral("old.test"));
    {
        TApprovedDomainDialog dialog(domain);
        Child<QLineEdit>(dialog, "edtValue")->setText(QStringLiteral("Mail.Example.COM"));
        Child<QPushButton>(dialog, "btnOK")->click();
    }
    EXPECT_EQ(domain.Value(), QStringLiteral("mail.example.com"));

    TKeywordDialog keyword(QStringLiteral("old"));
    EXPECT_EQ(Child<QLineEdit>(keyword, "edtAcceptedWord")->text(), QStringLiteral("old"));
    // The word is limited to 100 characters, and OK trims both ends of "  spam free \t" to "spam
    // free" while the inner blank stays.
    EXPECT_EQ(Child<QLineEdit>(keyword, "edtAcceptedWord")->maxLength(), 100);
    Child<QLineEdit>(keyword, "edtAcceptedWord")->setText(QStringLiteral("  spam free \t"));
    Child<QPushButton>(keyword, "btnOK")->click();
    EXPECT_EQ(keyword.result(), QDialog::Accepted);
    EXPECT_EQ(keyword.Word(), QStringLiteral("spam free"));
}

TEST_F(PropertyDialogs, AccountDialogShowsTheAccountAndWritesEveryField)
{
    TMailAccount account;
    account.SetMailAddress(QStringLiteral("me@home.test"));
    account.SetPopServer(QStringLiteral("pop.home.test"));
    account.SetPopAccount(QStringLiteral("Me"));
    account.SetPopPassword(QStringLiteral("secret"));
    account.SetSmtpServer(QStringLiteral("smtp.home.test"));
    // Like the stored account at the end of the TLS test, this one has a mail address set, and it
    // shows ports 110 and 25 rather than the 995 and 587 a fresh account shows.
    account.SetCheckSender(false);

    TAccountDialog dialog(account);
    // The dialog opens on the General tab of pcDefault.
    EXPECT_EQ(Child<QTabWidget>(dialog, "pcDefault")->currentWidget(), Child<QWidget>(dialog, "tsGeneral"));
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtMailAddress")->text(), QStringLiteral("me@home.test"));
    EXPECT_FALSE(Child<QCheckBox>(dialog, "cbCheckSender")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(dialog, "cbDeleteUnknown")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(dialog, "cePOPPort")->value(), 110);
    EXPECT_EQ(Child<QSpinBox>(dialog, "ceSMTPPort")->value(), 25);
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtPOPAccount")->text(), QStringLiteral("Me"));
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtPOPPassword")->text(), QStringLiteral("secret"));
    // The password is shown masked.
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtPOPPassword")->echoMode(), QLineEdit::Password);
    // Both port boxes take the full TCP range from 0 to 65535.
    for (QSpinBox* port : {Child<QSpinBox>(dialog, "cePOPPort"), Child<QSpinBox>(dialog, "ceSMTPPort")}) {
        EXPECT_EQ(port->minimum(), 0);
        EXPECT_EQ(port->maximum(), 65535);
    }
    // Address and server names are limited to 100 characters; the account names and the password
    // below are limited to 50.
    for (QLineEdit* edit :
         {Child<QLineEdit>(dialog, "edtMailAddress"), Child<QLineEdit>(dialog, "edtPOPServer"),
          Child<QLineEdit>(dialog, "edtSMTPServer")})
        EXPECT_EQ(edit->maxLength(), 100);
    for (QLineEdit* edit :
         {Child<QLineEdit>(dialog, "edtPOPAccount"), Child<QLineEdit>(dialog, "edtPOPPassword"),
          Child<QLineEdit>(dialog, "edtSMTPAccount")})
        EXPECT_EQ(edit->maxLength(), 50);

    // Addresses and server names are typed in lower case; account names keep what is typed.
    Child<QLineEdit>(dialog, "edtPOPServer")->clear();
    // Typed as key events, the mixed-case server name appears lower-cased in the field at once,
    // before OK is pressed.
    QTest::keyClicks(Child<QLineEdit>(dialog, "edtPOPServer"), QStringLiteral("Mail.Example.COM"));
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtPOPServer")->text(), QStringLiteral("mail.example.com"));
    Child<QLineEdit>(dialog, "edtSMTPAccount")->clear();
    // The SMTP account name is typed in mixed case and keeps it.
    QTest::keyClicks(Child<QLineEdit>(dialog, "edtSMTPAccount"), QStringLiteral("Sender"));
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtSMTPAccount")->text(), QStringLiteral("Sender"));

    // The blanks around the password are dropped on OK, giving "pass word" with its inner blank
    // kept.
    Child<QLineEdit>(dialog, "edtPOPPassword")->setText(QStringLiteral(" pass word "));
    Child<QSpinBox>(dialog, "cePOPPort")->setValue(0); // the setter keeps the default port for it
    Child<QSpinBox>(dialog, "ceSMTPPort")->setValue(2525);
    Child<QCheckBox>(dialog, "cbCheckSender")->setChecked(true);
    Child<QCheckBox>(dialog, "cbDeleteUnknown")->setChecked(false);
    // OK writes every edited field back: the lower-cased server, the trimmed password, POP port
    // 110 from the 0 typed, SMTP port 2525, and both check boxes as last set.
    Child<QPushButton>(dialog, "btnOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(account.PopServer(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(account.PopPassword(), QStringLiteral("pass word"));
    EXPECT_EQ(account.PopPort(), 110);
    EXPECT_EQ(account.SmtpPort(), 2525);
    EXPECT_EQ(account.SmtpAccount(), QStringLiteral("Sender"));
    EXPECT_TRUE(account.CheckSender());
    EXPECT_FALSE(account.DeleteUnknown());
}

TEST_F(PropertyDialogs, LastCheckLine)
{
    TMailAccount account;
    // The dialog here is a temporary, destroyed at the end of the statement, so its label text is
    // read before that; an account never checked shows this fixed line with a leading blank.
    EXPECT_EQ(Child<QLabel>(TAccountDialog(account), "stLastChecked")->text(),
              QStringLiteral(" Have not checked yet..."));
    account.SetChecked(true);
    // Half a day past the start of the encoded day, hence QTime(12, 0) in the expected text below.
    account.SetLastCheck(EncodeDate(2024, 3, 5) + 0.5);
    const QString line = Child<QLabel>(TAccountDialog(account), "stLastChecked")->text();
    // The expected line is a blank followed by the current locale's short date-time format, built
    // with the same QLocale, so the test holds in any locale.
    EXPECT_EQ(line,
              u' ' + QLocale().toString(QDateTime(QDate(2024, 3, 5), QTime(12, 0)), QLocale::ShortFormat));
    // A stored failure adds a second line after a newline and a blank, quoting the server's reply
    // as it was stored.
    account.SetLastFailure(QStringLiteral("-ERR [AUTH] Authentication failed."));
    EXPECT_EQ(Child<QLabel>(TAccountDialog(account), "stLastChecked")->text(),
              line + QStringLiteral("\n The last attempt failed: -ERR [AUTH] Authentication failed."));
}

// ---- The POP3 test ----

// The log-on runs on its own thread: its report is in once the dialog says the test is over.
void AwaitTest(const TAccountDialog& dialog)
{
    // qWaitFor runs the event loop until Testing() turns false or 30 seconds pass, which lets the
    // thread's result reach the dialog and the responder; a failed ASSERT returns only from this
    // helper, and the caller's size check fails next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Testing(); }, 30000)) << "the test did not end";
}

TEST_F(PropertyDialogs, Pop3TestReportsSuccessAndFailureAgainstTheRealServer)
{
    DovecotServer& dovecot = DovecotServer::instance();
    // Creates the login the dialog uses below on the shared test POP3 server.
    dovecot.addUser(QStringLiteral("dlgtess"), QStringLiteral("right"));
    TMailAccount account; // the test uses what is typed and changes nothing in the account
    TAccountDialog dialog(account);
    // Index 0 is the plain connection, matching the server's plain port set below.
    Child<QComboBox>(dialog, "cbPOPSecurity")->setCurrentIndex(0); // none
    Child<QLineEdit>(dialog, "edtPOPServer")->setText(dovecot.host());
    Child<QSpinBox>(dialog, "cePOPPort")->setValue(dovecot.port());
    // Blanks around the account name and after the password still give success, so the test trims
    // what is typed before it logs on.
    Child<QLineEdit>(dialog, "edtPOPAccount")->setText(QStringLiteral(" dlgtess "));
    Child<QLineEdit>(dialog, "edtPOPPassword")->setText(QStringLiteral("right "));

    // The click starts the log-on; AwaitTest then waits for its end, after which exactly one
    // Information message with only OK must have been shown.
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Settings test was successful."));
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Information);
    EXPECT_EQ(m_shown[0].buttons, TMsgDlgButtons(mbOK));

    // With a wrong password the second message is an Error whose text starts with the fixed
    // message and then gives the reason with the server's reply; only the prefix up to "-ERR" is
    // checked, since the rest is the server's own wording.
    Child<QLineEdit>(dialog, "edtPOPPassword")->setText(QStringLiteral("wrong"));
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 2);
    // The designed message, and beside it why: the server refused the password, with its reply.
    EXPECT_TRUE(m_shown[1].text.startsWith(
        QStringLiteral("It is not possible to access the POP3 server with these settings.\n\n"
                       "Please check the settings!\n\nthe server refused the password: -ERR")))
        << m_shown[1].text.toStdString();
    EXPECT_EQ(m_shown[1].type, TMsgDlgType::Error);
    EXPECT_EQ(m_shown[1].buttons, TMsgDlgButtons(mbOK));

    // After the test the button is usable again, the account is still empty because the test only
    // reads the fields, and no wait cursor is left.
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnTestPOP3")->isEnabled());
    EXPECT_TRUE(account.PopServer().isEmpty());
    EXPECT_TRUE(account.PopAccount().isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
}

TEST_F(PropertyDialogs, WithoutConnectionTheTestAsksFirstAndCancelConnectsNowhere)
{
    const QString question = QStringLiteral(
        "The computer is presently not connected to the Internet, hence the settings test may give "
        "incorrect results.\n\nDo you really want to test the settings?");
    // With the platform reporting no connection, the test must ask first.
    m_platform.connected = false;
    // A listener on a free local port stands in as the target, so any connection attempt after
    // Cancel would show up as a pending connection.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    TMailAccount account;
    TAccountDialog dialog(account);
    Child<QComboBox>(dialog, "cbPOPSecurity")->setCurrentIndex(0); // none
    Child<QLineEdit>(dialog, "edtPOPServer")->setText(QStringLiteral("127.0.0.1"));
    Child<QSpinBox>(dialog, "cePOPPort")->setValue(listener.serverPort());
    Child<QLineEdit>(dialog, "edtPOPAccount")->setText(QStringLiteral("nobody"));

    // Cancel answers the question; AwaitTest still returns because no test runs, and only the
    // question may have been shown.
    m_answer = mrCancel;
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 1) << "no test result after Cancel";
    EXPECT_EQ(m_shown[0].text, question);
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Warning);
    EXPECT_EQ(m_shown[0].buttons, TMsgDlgButtons(mbYes | mbCancel));
    // Waits 200 ms for a connection that must not come.
    EXPECT_FALSE(listener.waitForNewConnection(200)) << "nothing connected";

    // Yes runs the test after all.
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(QStringLiteral("dlgtess"), QStringLiteral("right"));
    // Only the port, account and password change here; the server field keeps what was typed
    // before.
    Child<QSpinBox>(dialog, "cePOPPort")->setValue(dovecot.port());
    Child<QLineEdit>(dialog, "edtPOPAccount")->setText(QStringLiteral("dlgtess"));
    Child<QLineEdit>(dialog, "edtPOPPassword")->setText(QStringLiteral("right"));
    // With Yes the same question is shown again as the second message, then the success message as
    // the third.
    m_answer = mrYes;
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 3);
    EXPECT_EQ(m_shown[1].text, question);
    EXPECT_EQ(m_shown[2].text, QStringLiteral("Settings test was successful."));
}

TEST_F(PropertyDialogs, NewAccountsStartWithTlsAndAChosenProtectionProposesItsPort)
{
    TMailAccount fresh;
    TAccountDialog dialog(fresh);
    // A fresh account proposes TLS on 995 for POP3 and STARTTLS on 587 for SMTP.
    EXPECT_EQ(Child<QComboBox>(dialog, "cbPOPSecurity")->currentText(), QStringLiteral("TLS"));
    EXPECT_EQ(Child<QSpinBox>(dialog, "cePOPPort")->value(), 995);
    EXPECT_EQ(Child<QComboBox>(dialog, "cbSMTPSecurity")->currentText(), QStringLiteral("STARTTLS"));
    EXPECT_EQ(Child<QSpinBox>(dialog, "ceSMTPPort")->value(), 587);

    // The usual port follows the choice; a port the user typed stays.
    const struct
    {
        // Each step optionally types a port, then picks a security index and checks the port, all
        // on the same dialog in order, so each step starts from where the previous one left off.
        QComboBox* security;
        QSpinBox* port;
        int index;
        int port0;    // typed before the choice; 0: leave the proposed one
        int expected; // the port after the choice
    } steps[] = {
        {.security = Child<QComboBox>(dialog, "cbPOPSecurity"),
         .port = Child<QSpinBox>(dialog, "cePOPPort"),
         .index = 0,
         .port0 = 0,
         .expected = 110},
        {.security = Child<QComboBox>(dialog, "cbPOPSecurity"),
         .port = Child<QSpinBox>(dialog, "cePOPPort"),
         .index = 2,
         .port0 = 0,
         .expected = 995},
        {.security = Child<QComboBox>(dialog, "cbSMTPSecurity"),
         .port = Child<QSpinBox>(dialog, "ceSMTPPort"),
         .index = 2,
         .port0 = 0,
         .expected = 465},
        {.security = Child<QComboBox>(dialog, "cbSMTPSecurity"),
         .port = Child<QSpinBox>(dialog, "ceSMTPPort"),
         .index = 0,
         .port0 = 0,
         .expected = 25},
        {.security = Child<QComboBox>(dialog, "cbSMTPSecurity"),
         .port = Child<QSpinBox>(dialog, "ceSMTPPort"),
         .index = 1,
         .port0 = 2525,
         .expected = 2525},
    };
    // Trace: POP index 0 gives 110, index 2 gives 995; SMTP index 2 gives 465, index 0 gives 25;
    // typing 2525 and then picking SMTP index 1 keeps 2525 instead of proposing another port.
    for (const auto& step : steps) {
        if (step.port0 != 0)
            step.port->setValue(step.port0);
        step.security->setCurrentIndex(step.index);
        EXPECT_EQ(step.port->value(), step.expected) << step.security->currentText().toStdString();
    }

    // The steps leave POP at index 2 with 995 and SMTP at index 1 with 2525; OK stores these as
    // ImplicitTls and StartTls, and the SMTP password is trimmed to "submit".
    FillUsable(dialog);
    Child<QLineEdit>(dialog, "edtSMTPAccount")->setText(QStringLiteral("me@home.test"));
    Child<QLineEdit>(dialog, "edtSMTPPassword")->setText(QStringLiteral(" submit "));
    Child<QPushButton>(dialog, "btnOK")->click();
    EXPECT_EQ(fresh.PopSecurity(), TSecurity::ImplicitTls);
    EXPECT_EQ(fresh.PopPort(), 995);
    EXPECT_EQ(fresh.SmtpSecurity(), TSecurity::StartTls);
    EXPECT_EQ(fresh.SmtpPort(), 2525);
    EXPECT_EQ(fresh.SmtpPassword(), QStringLiteral("submit"));

    // A stored account shows what it has, also "none" with the old ports.
    TMailAccount stored;
    stored.SetMailAddress(QStringLiteral("me@home.test"));
    stored.SetSmtpPassword(QStringLiteral("x"));
    // An account with a mail address shows "None" and the ports 110 and 25, and its SMTP password
    // masked.
    TAccountDialog again(stored);
    EXPECT_EQ(Child<QComboBox>(again, "cbPOPSecurity")->currentText(), QStringLiteral("None"));
    EXPECT_EQ(Child<QSpinBox>(again, "cePOPPort")->value(), 110);
    EXPECT_EQ(Child<QSpinBox>(again, "ceSMTPPort")->value(), 25);
    EXPECT_EQ(Child<QLineEdit>(again, "edtSMTPPassword")->text(), QStringLiteral("x"));
    EXPECT_EQ(Child<QLineEdit>(again, "edtSMTPPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(PropertyDialogs, Pop3TestShowsACertificateItCannotVerifyAndTrustsExactlyThatOneOnYes)
{
    // The test authority is not trusted in this program: Dovecot's certificate cannot be verified.
    DovecotServer& dovecot = DovecotServer::instance();
    // Creates the login used below on the shared test server; its certificate is signed by a test
    // authority this program does not trust.
    dovecot.addUser(QStringLiteral("dlgtls"), QStringLiteral("right"));
    TMailAccount account;
    TAccountDialog dialog(account);
    FillUsable(dialog);
    Child<QLineEdit>(dialog, "edtPOPServer")->setText(dovecot.host());
    // The security choice stays at the fresh account's TLS, so the connection to the TLS port
    // starts encrypted.
    Child<QSpinBox>(dialog, "cePOPPort")->setValue(dovecot.tlsPort());
    Child<QLineEdit>(dialog, "edtPOPAccount")->setText(QStringLiteral("dlgtls"));
    Child<QLineEdit>(dialog, "edtPOPPassword")->setText(QStringLiteral("right"));

    // Answering No yields two messages: a Yes/No confirmation describing the certificate (subject,
    // issuer, validity, SHA-256 fingerprint), then an Error with the verification reason, and
    // nothing becomes trusted.
    m_answer = mrNo;
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 2);
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Confirmation);
    EXPECT_EQ(m_shown[0].buttons, TMsgDlgButtons(mbYes | mbNo));
    for (const char* part :
         {"issuer certificate", "Subject: Sift-Gate test server good", "Issuer: Sift-Gate Test CA",
          "Valid from", "SHA-256: ", "trust exactly this certificate"})
        EXPECT_TRUE(m_shown[0].text.contains(QLatin1String(part)))
            << part << " in " << m_shown[0].text.toStdString();
    EXPECT_EQ(m_shown[1].type, TMsgDlgType::Error);
    EXPECT_TRUE(m_shown[1].text.contains(QLatin1String("issuer certificate"))) << "the reason";
    EXPECT_TRUE(dialog.TrustedPopCertificate().isEmpty());

    // With Yes, the question is shown again as the third message and the log-on succeeds as the
    // fourth.
    m_answer = mrYes;
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 4);
    EXPECT_EQ(m_shown[3].text, QStringLiteral("Settings test was successful."));
    // 64 characters is a SHA-256 digest in hex, 32 bytes at two digits each.
    ASSERT_EQ(dialog.TrustedPopCertificate().size(), 64);
    // The question shows the fingerprint in upper case, so the first two stored digits,
    // upper-cased, must appear in its text.
    EXPECT_TRUE(m_shown[2].text.contains(dialog.TrustedPopCertificate().left(2).toUpper()));

    // A second test needs no question: the certificate is trusted now.
    Child<QPushButton>(dialog, "btnTestPOP3")->click();
    // Only the success message is added, with no question, because the dialog now trusts this
    // fingerprint.
    AwaitTest(dialog);
    ASSERT_EQ(m_shown.size(), 5);
    EXPECT_EQ(m_shown[4].text, QStringLiteral("Settings test was successful."));

    // The fingerprint stays in the dialog until OK; FillUsable above makes sure OK is enabled, and
    // it then writes the fingerprint and ImplicitTls into the account.
    EXPECT_TRUE(account.PopCertSha256().isEmpty()) << "written only on OK";
    Child<QPushButton>(dialog, "btnOK")->click();
    EXPECT_EQ(account.PopCertSha256(), dialog.TrustedPopCertificate());
    EXPECT_EQ(account.PopSecurity(), TSecurity::ImplicitTls);
}

// ---- Keyboard ----

TEST_F(PropertyDialogs, EveryControlIsReachedByTabAndHasItsOwnMnemonic)
{
    TApprovedAddress address;
    TApprovedAddressDialog addressDialog(address);
    TApprovedDomain domain;
    TApprovedDomainDialog domainDialog(domain);
    TKeywordDialog keywordDialog(QStringLiteral("word"));
    // Each small dialog is shown before the check so tab order and focus work on visible widgets;
    // any text CheckKeyboard returns other than an empty string is a finding, printed with the
    // window title.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&addressDialog, &domainDialog, &keywordDialog}) {
        dialog->show();
        EXPECT_EQ(CheckKeyboard(dialog, dialog), "") << dialog->windowTitle().toStdString();
        dialog->hide();
    }

    TMailAccount account;
    TAccountDialog accountDialog(account);
    accountDialog.show();
    // Each tab page is made current before its check, since widgets on hidden pages cannot take
    // focus; the page's tab text is printed with any finding.
    for (int page = 0; page < Child<QTabWidget>(accountDialog, "pcDefault")->count(); ++page) {
        Child<QTabWidget>(accountDialog, "pcDefault")->setCurrentIndex(page);
        EXPECT_EQ(CheckKeyboard(&accountDialog, Child<QTabWidget>(accountDialog, "pcDefault")->widget(page)),
                  "")
            << Child<QTabWidget>(accountDialog, "pcDefault")->tabText(page).toStdString();
    }
}

// Pictures of the dialogs for a look by eye: SIFTGATE_SCREENSHOT_DIR names the folder.
TEST_F(PropertyDialogs, Screenshots)
{
    // Skipped unless the variable names a folder; nothing else in this test runs without it.
    const QString folder = qEnvironmentVariable("SIFTGATE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "SIFTGATE_SCREENSHOT_DIR is not set";
    TMailAccount account;
    account.SetMailAddress(QStringLiteral("me@home.test"));
    TAccountDialog accountDialog(account);
    accountDialog.show();
    for (int page = 0; page < Child<QTabWidget>(accountDialog, "pcDefault")->count(); ++page) {
        Child<QTabWidget>(accountDialog, "pcDefault")->setCurrentIndex(page);
        // One picture per account page as account_0.png, account_1.png and so on; save returns
        // false if the file cannot be written, which fails the expectation.
        EXPECT_TRUE(accountDialog.grab().save(folder + QStringLiteral("/account_%1.png").arg(page)));
    }
    TApprovedAddress address(QStringLiteral("friend@example.com"), QStringLiteral("A Friend"));
    TApprovedAddressDialog addressDialog(address);
    addressDialog.show();
    // Each small dialog is shown with sample values and saved as one picture under a fixed name.
    EXPECT_TRUE(addressDialog.grab().save(folder + QStringLiteral("/address.png")));
    TApprovedDomain domain(QStringLiteral("example.com"));
    TApprovedDomainDialog domainDialog(domain);
    domainDialog.show();
    EXPECT_TRUE(domainDialog.grab().save(folder + QStringLiteral("/domain.png")));
    TKeywordDialog keywordDialog(QStringLiteral("invoice"));
    keywordDialog.show();
    EXPECT_TRUE(keywordDialog.grab().save(folder + QStringLiteral("/keyword.png")));
}

} // namespace
