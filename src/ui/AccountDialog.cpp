/*
 * Edits one mail account, held by reference, in a fixed-size dialog with three tabs. FillControls
 * copies the account into the controls, SharedOnChange keeps OK enabled only while the typed
 * values make a usable account and no test runs, and ConfirmChanges writes the controls back
 * before accepting. The POP3 test runs through a background job on copies of the typed values, and
 * Pop3TestEnded may ask the user to trust a certificate and start the test again. The remembered
 * security choices let each port box follow its security box, and m_testing keeps the dialog open
 * and blocks a second test while a test runs.
 */
#include "ui/AccountDialog.h"

#include "common/DateTime.h"
#include "engine/BackgroundJob.h"
#include "protocols/MessageHeaders.h"
#include "shell/Connectivity.h"
#include "shell/HtmlHelp.h"
#include "shell/MessageDialogs.h"
#include "storage/MailAccounts.h"
#include "storage/RecordList.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int kMaxAddressLength = 100; // the e-mail address and the server names
constexpr int kMaxAccountLength = 50;  // the account names and the password
// The port boxes allow 0 as well. SecurityChanged treats a port of 0 like the usual port and
// replaces it.
constexpr int kMaxPort = 65535;

// Used for the heading at the top of each tab page.
QLabel* BoldText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// Addresses and server names are typed in lower case, as they are stored.
QLineEdit* LowerCaseEdit(int maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(maxLength);
    // textEdited is emitted only for the user's own edits, so the setText below does not enter
    // this lambda again. Returning early when the text is already lower case leaves the cursor and
    // undo history of ordinary typing untouched, because setText resets both. qMin keeps the
    // restored cursor inside the new text in case its length differs.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString lower = text.toLower();
        if (lower == text)
            return;
        const int cursor = edit->cursorPosition();
        edit->setText(lower);
        edit->setCursorPosition(qMin(cursor, int(lower.size())));
    });
    return edit;
}

QLineEdit* PlainEdit(int maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(maxLength);
    return edit;
}

QSpinBox* PortBox(QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(0, kMaxPort);
    // Without group separators, 65535 shows as "65535" and not in a locale's grouped form.
    box->setGroupSeparatorShown(false);
    return box;
}

QComboBox* SecurityBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    // Each item carries its TSecurity as an int, and SecurityOf and SelectSecurity depend on that
    // data.
    box->addItem(QObject::tr("None"), int(TSecurity::None));
    box->addItem(QObject::tr("STARTTLS"), int(TSecurity::StartTls));
    box->addItem(QObject::tr("TLS"), int(TSecurity::ImplicitTls));
    return box;
}

TSecurity SecurityOf(const QComboBox* box)
{
    return TSecurity(box->currentData().toInt());
}

void SelectSecurity(QComboBox* box, TSecurity security)
{
    // A security that has no item gives index -1, which leaves the box with nothing selected.
    box->setCurrentIndex(box->findData(int(security)));
}

QVBoxLayout* PageLayout(QWidget* page, const QString& heading)
{
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(BoldText(heading, page));
    return layout;
}

} // namespace

TAccountDialog::TAccountDialog(TMailAccount& account, QWidget* parent)
    : QDialog(parent), m_account(account), m_testJob(new TBackgroundJob(this))
{
    setWindowTitle(tr("Mail account properties"));
    m_ui.pcDefault = new QTabWidget(this);
    m_ui.pcDefault->setUsesScrollButtons(false); // every tab stays in sight
    m_ui.pcDefault->addTab(CreateGeneralPage(), tr(" General "));
    m_ui.pcDefault->addTab(CreateIncomingPage(), tr(" Incoming messages "));
    m_ui.pcDefault->addTab(CreateOutgoingPage(), tr(" Server for outgoing mail "));

    auto* buttons = new QDialogButtonBox(this);
    m_ui.btnOK = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    m_ui.btnCancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_ui.btnOK->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_ui.pcDefault);
    layout->addWidget(buttons);
    // The dialog cannot be resized, and it is at least 386 by 251. For example, a size hint of 350
    // by 300 gives 386 by 300.
    setFixedSize(sizeHint().expandedTo(QSize(386, 251)));

    // The controls are filled before any of their signals are connected. Otherwise, selecting the
    // stored security would run SecurityChanged and could overwrite the stored port, and each
    // filled edit would call SharedOnChange.
    FillControls();
    // These four edits are the ones whose contents decide whether OK is enabled. The password and
    // SMTP account edits do not take part.
    for (QLineEdit* edit : {m_ui.edtMailAddress, m_ui.edtPOPServer, m_ui.edtPOPAccount, m_ui.edtSMTPServer})
        connect(edit, &QLineEdit::textChanged, this, &TAccountDialog::SharedOnChange);
    // Each lambda passes in that box's remembered previous security, which SecurityChanged
    // compares against and then updates.
    connect(m_ui.cbPOPSecurity, &QComboBox::currentIndexChanged, this, [this] {
        SecurityChanged(m_ui.cbPOPSecurity, m_ui.cePOPPort, &TMailAccount::UsualPopPort, m_popSecurity);
    });
    connect(m_ui.cbSMTPSecurity, &QComboBox::currentIndexChanged, this, [this] {
        SecurityChanged(m_ui.cbSMTPSecurity, m_ui.ceSMTPPort, &TMailAccount::UsualSmtpPort, m_smtpSecurity);
    });
    connect(m_ui.btnTestPOP3, &QPushButton::clicked, this, &TAccountDialog::TestIncomingServer);
    // OK does not accept the dialog by itself: ConfirmChanges first copies the controls into the
    // account.
    connect(m_ui.btnOK, &QPushButton::clicked, this, &TAccountDialog::ConfirmChanges);
    connect(m_ui.btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallHelpKey(this, [] { return QStringLiteral("2_2"); });
    // Sets the first state of OK from the filled controls.
    SharedOnChange();

    // Tests and keyboard users find the controls by name.
    m_ui.pcDefault->setObjectName(QStringLiteral("pcDefault"));
    m_ui.tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    m_ui.tsIncoming->setObjectName(QStringLiteral("tsIncoming"));
    m_ui.tsOutgoing->setObjectName(QStringLiteral("tsOutgoing"));
    m_ui.edtMailAddress->setObjectName(QStringLiteral("edtMailAddress"));
    m_ui.cbCheckSender->setObjectName(QStringLiteral("cbCheckSender"));
    m_ui.cbDeleteUnknown->setObjectName(QStringLiteral("cbDeleteUnknown"));
    m_ui.stLastChecked->setObjectName(QStringLiteral("stLastChecked"));
    m_ui.edtPOPServer->setObjectName(QStringLiteral("edtPOPServer"));
    m_ui.cbPOPSecurity->setObjectName(QStringLiteral("cbPOPSecurity"));
    m_ui.cePOPPort->setObjectName(QStringLiteral("cePOPPort"));
    m_ui.edtPOPAccount->setObjectName(QStringLiteral("edtPOPAccount"));
    m_ui.edtPOPPassword->setObjectName(QStringLiteral("edtPOPPassword"));
    m_ui.btnTestPOP3->setObjectName(QStringLiteral("btnTestPOP3"));
    m_ui.edtSMTPServer->setObjectName(QStringLiteral("edtSMTPServer"));
    m_ui.cbSMTPSecurity->setObjectName(QStringLiteral("cbSMTPSecurity"));
    m_ui.ceSMTPPort->setObjectName(QStringLiteral("ceSMTPPort"));
    m_ui.edtSMTPAccount->setObjectName(QStringLiteral("edtSMTPAccount"));
    m_ui.edtSMTPPassword->setObjectName(QStringLiteral("edtSMTPPassword"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

QWidget* TAccountDialog::CreateGeneralPage()
{
    // The page is created without a parent, and addTab in the constructor reparents it to the tab
    // widget.
    m_ui.tsGeneral = new QWidget;
    QVBoxLayout* layout = PageLayout(m_ui.tsGeneral, tr("Basic settings for the mail account."));
    m_ui.edtMailAddress = LowerCaseEdit(kMaxAddressLength, m_ui.tsGeneral);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&E-mail address:"), m_ui.edtMailAddress);
    layout->addLayout(fields);
    m_ui.cbCheckSender =
        new QCheckBox(tr("Delete messages from own or &invalid addresses. "), m_ui.tsGeneral);
    m_ui.cbDeleteUnknown =
        new QCheckBox(tr("Delete messages reporting on &undeliverable e-mail. "), m_ui.tsGeneral);
    layout->addWidget(m_ui.cbCheckSender);
    layout->addWidget(m_ui.cbDeleteUnknown);
    layout->addStretch();
    m_ui.stLastChecked = new QLabel(m_ui.tsGeneral);
    m_ui.stLastChecked->setWordWrap(true); // a failure's reason can be long
    auto* lastChecked = new QFormLayout;
    lastChecked->addRow(tr("Latest check:"), m_ui.stLastChecked);
    layout->addLayout(lastChecked);
    return m_ui.tsGeneral;
}

QWidget* TAccountDialog::CreateIncomingPage()
{
    m_ui.tsIncoming = new QWidget;
    QVBoxLayout* layout = PageLayout(m_ui.tsIncoming, tr("Server settings for incoming e-mail."));
    m_ui.edtPOPServer = LowerCaseEdit(kMaxAddressLength, m_ui.tsIncoming);
    m_ui.cbPOPSecurity = SecurityBox(m_ui.tsIncoming);
    m_ui.cePOPPort = PortBox(m_ui.tsIncoming);
    m_ui.edtPOPAccount = PlainEdit(kMaxAccountLength, m_ui.tsIncoming);
    m_ui.edtPOPPassword = PlainEdit(kMaxAccountLength, m_ui.tsIncoming);
    m_ui.edtPOPPassword->setEchoMode(QLineEdit::Password);
    m_ui.btnTestPOP3 = new QPushButton(tr("&Test"), m_ui.tsIncoming);

    auto* fields = new QFormLayout;
    fields->addRow(tr("&Server (POP3):"), m_ui.edtPOPServer);
    fields->addRow(tr("Se&curity:"), m_ui.cbPOPSecurity);
    fields->addRow(tr("&Port:"), m_ui.cePOPPort);
    fields->addRow(tr("&Account name:"), m_ui.edtPOPAccount);
    auto* password = new QHBoxLayout;
    password->addWidget(m_ui.edtPOPPassword, 1);
    password->addWidget(m_ui.btnTestPOP3);
    // "&Port:" holds P on this page already.
    auto* labPassword = new QLabel(tr("Pass&word:"), m_ui.tsIncoming);
    // A form row whose field is a layout gets no buddy, so the label is made here with its buddy
    // set, letting Alt+W reach the password edit.
    labPassword->setBuddy(m_ui.edtPOPPassword);
    fields->addRow(labPassword, password);
    layout->addLayout(fields);
    layout->addStretch();
    return m_ui.tsIncoming;
}

QWidget* TAccountDialog::CreateOutgoingPage()
{
    m_ui.tsOutgoing = new QWidget;
    QVBoxLayout* layout = PageLayout(m_ui.tsOutgoing, tr("Server settings for outgoing mail."));
    m_ui.edtSMTPServer = LowerCaseEdit(kMaxAddressLength, m_ui.tsOutgoing);
    m_ui.cbSMTPSecurity = SecurityBox(m_ui.tsOutgoing);
    m_ui.ceSMTPPort = PortBox(m_ui.tsOutgoing);
    m_ui.edtSMTPAccount = PlainEdit(kMaxAccountLength, m_ui.tsOutgoing);
    m_ui.edtSMTPPassword = PlainEdit(kMaxAccountLength, m_ui.tsOutgoing);
    m_ui.edtSMTPPassword->setEchoMode(QLineEdit::Password);
    m_ui.edtSMTPPassword->setPlaceholderText(tr("the POP3 password"));
    auto* fields = new QFormLayout;
    fields->addRow(tr("&Server (SMTP):"), m_ui.edtSMTPServer);
    fields->addRow(tr("Se&curity:"), m_ui.cbSMTPSecurity);
    fields->addRow(tr("&Port:"), m_ui.ceSMTPPort);
    fields->addRow(tr("&Account name:"), m_ui.edtSMTPAccount);
    fields->addRow(tr("Pass&word:"), m_ui.edtSMTPPassword);
    layout->addLayout(fields);
    layout->addStretch();
    return m_ui.tsOutgoing;
}

QString TAccountDialog::LastCheckedText(const TMailAccount& account)
{
    // The result starts with a blank. For example, it is " Have not checked yet..." for an account
    // never checked, or otherwise a blank followed by the last check in the locale's short date
    // and time format.
    QString text = !account.Checked()
                       ? tr(" Have not checked yet...")
                       : QLatin1Char(' ') +
                             QLocale().toString(DaysToDateTime(account.LastCheck()), QLocale::ShortFormat);
    // Why the last attempt failed goes beside the designed text.
    if (!account.LastFailure().isEmpty())
        text += QLatin1Char('\n') + tr(" The last attempt failed: %1").arg(account.LastFailure());
    return text;
}

void TAccountDialog::FillControls()
{
    // The dialog always opens on the General tab.
    m_ui.pcDefault->setCurrentWidget(m_ui.tsGeneral);
    m_ui.edtMailAddress->setText(m_account.MailAddress());
    m_ui.cbCheckSender->setChecked(m_account.CheckSender());
    m_ui.cbDeleteUnknown->setChecked(m_account.DeleteUnknown());
    m_ui.stLastChecked->setText(LastCheckedText(m_account));
    // A new account starts as today's providers want it (RFC 8314): POP3 over TLS, submission with STARTTLS.
    const bool fresh = m_account.MailAddress().isEmpty() && m_account.PopServer().isEmpty() &&
                       m_account.SmtpServer().isEmpty();
    m_popSecurity = fresh ? TSecurity::ImplicitTls : m_account.PopSecurity();
    m_smtpSecurity = fresh ? TSecurity::StartTls : m_account.SmtpSecurity();
    // A test may replace this fingerprint after the user trusts a certificate, and ConfirmChanges
    // saves it.
    m_popCertSha256 = m_account.PopCertSha256();
    m_ui.edtPOPServer->setText(m_account.PopServer());
    SelectSecurity(m_ui.cbPOPSecurity, m_popSecurity);
    // A fresh account gets the usual port for the security chosen above, and any other account
    // keeps its stored port.
    m_ui.cePOPPort->setValue(fresh ? TMailAccount::UsualPopPort(m_popSecurity) : m_account.PopPort());
    m_ui.edtPOPAccount->setText(m_account.PopAccount());
    m_ui.edtPOPPassword->setText(m_account.PopPassword());
    m_ui.edtSMTPServer->setText(m_account.SmtpServer());
    SelectSecurity(m_ui.cbSMTPSecurity, m_smtpSecurity);
    m_ui.ceSMTPPort->setValue(fresh ? TMailAccount::UsualSmtpPort(m_smtpSecurity) : m_account.SmtpPort());
    m_ui.edtSMTPAccount->setText(m_account.SmtpAccount());
    m_ui.edtSMTPPassword->setText(m_account.SmtpPassword());
}

void TAccountDialog::SecurityChanged(QComboBox* security, QSpinBox* port, int (*usualPort)(TSecurity),
                                     TSecurity& previous)
{
    const TSecurity chosen = SecurityOf(security);
    // The port follows the security only when it is 0 or the usual port of the previous choice, so
    // a port the user typed is kept. For example, changing POP from TLS to None while the box
    // holds UsualPopPort(ImplicitTls) switches it to UsualPopPort(None), while a port of 1234
    // stays.
    if (port->value() == 0 || port->value() == usualPort(previous))
        port->setValue(usualPort(chosen));
    // The next change is then compared against this choice.
    previous = chosen;
}

void TAccountDialog::showEvent(QShowEvent* event)
{
    // The enabled state of OK is worked out again each time the dialog is shown, from the controls
    // as they are then.
    SharedOnChange();
    QDialog::showEvent(event);
}

void TAccountDialog::SharedOnChange()
{
    // Blanks alone count as empty, and the address must also pass IsValidAddress.
    const bool valid = IsValidAddress(TrimBlanks(m_ui.edtMailAddress->text())) &&
                       !TrimBlanks(m_ui.edtPOPServer->text()).isEmpty() &&
                       !TrimBlanks(m_ui.edtPOPAccount->text()).isEmpty() &&
                       !TrimBlanks(m_ui.edtSMTPServer->text()).isEmpty();
    // OK stays disabled during a test even when the values are complete.
    m_ui.btnOK->setEnabled(valid && !m_testing);
}

void TAccountDialog::ConfirmChanges()
{
    // Changes nothing unless SharedOnChange has found the controls complete and no test is
    // running.
    if (!m_ui.btnOK->isEnabled())
        return;
    m_account.SetMailAddress(m_ui.edtMailAddress->text());
    m_account.SetCheckSender(m_ui.cbCheckSender->isChecked());
    m_account.SetDeleteUnknown(m_ui.cbDeleteUnknown->isChecked());
    m_account.SetPopServer(m_ui.edtPOPServer->text());
    m_account.SetPopSecurity(SecurityOf(m_ui.cbPOPSecurity));
    // A certificate trusted during a test is kept only through this call, so Cancel discards it.
    m_account.SetPopCertSha256(m_popCertSha256);
    m_account.SetPopPort(m_ui.cePOPPort->value());
    m_account.SetPopAccount(m_ui.edtPOPAccount->text());
    m_account.SetPopPassword(m_ui.edtPOPPassword->text());
    m_account.SetSmtpServer(m_ui.edtSMTPServer->text());
    m_account.SetSmtpSecurity(SecurityOf(m_ui.cbSMTPSecurity));
    m_account.SetSmtpPort(m_ui.ceSMTPPort->value());
    m_account.SetSmtpAccount(m_ui.edtSMTPAccount->text());
    m_account.SetSmtpPassword(m_ui.edtSMTPPassword->text());
    accept();
}

void TAccountDialog::done(int result)
{
    // Closing now would pull the dialog away from under the test that reports into it.
    if (m_testing)
        return;
    QDialog::done(result);
}

void TAccountDialog::TestIncomingServer()
{
    // A second click while a test runs is ignored.
    if (m_testing)
        return;
    // Without an Internet connection, the test runs only when the user answers Yes to the warning.
    if (!IsInternetConnected() &&
        ShowMessageDialog(tr("The computer is presently not connected to the Internet, hence the settings "
                             "test may give incorrect results.\n\nDo you really want to test the settings?"),
                          TMsgDlgType::Warning, mbYes | mbCancel) != mrYes)
        return;

    // The flag is set before SharedOnChange so that OK turns disabled. FinishPop3Test undoes these
    // steps, the flag, the button, OK and the wait cursor, once the test has ended.
    m_testing = true;
    m_ui.btnTestPOP3->setEnabled(false);
    SharedOnChange();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StartPop3Test();
}

void TAccountDialog::StartPop3Test()
{
    // The account name goes as typed (trimmed), the form the check itself logs on with, so that a passed
    // test means the check can log on too. The job works on copies of what was typed.
    const QString server = TrimBlanks(m_ui.edtPOPServer->text()).toLower();
    const QString name = TrimBlanks(m_ui.edtPOPAccount->text());
    const QString password = TrimBlanks(m_ui.edtPOPPassword->text());
    const int port = m_ui.cePOPPort->value();
    const TSecurity security = SecurityOf(m_ui.cbPOPSecurity);
    const QString fingerprint = m_popCertSha256;
    // The work and the completion callback share the result, so it lives as long as either of them
    // holds it.
    auto result = std::make_shared<TMailAccounts::TPop3TestResult>();
    m_testJob->Start(
        [=, cancelled = m_testJob->CancelQuery()] {
            *result = TMailAccounts::TestPop3(server, name, password, port, security, fingerprint, cancelled);
        },
        [this, result] { Pop3TestEnded(*result); });
}

void TAccountDialog::Pop3TestEnded(const TMailAccounts::TPop3TestResult& result)
{
    // A test that failed on a certificate the user now trusts is started again with that
    // certificate's fingerprint, and m_testing stays set throughout. The wait cursor is lifted
    // only while the question is shown. If the user refuses, the test ends as a failure below.
    if (!result.succeeded && !result.unverifiedCertificate.isNull()) {
        QApplication::restoreOverrideCursor();
        const bool trusted = TrustCertificate(result.reason, result.unverifiedCertificate);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (trusted) {
            m_popCertSha256 = CertificateFingerprint(result.unverifiedCertificate);
            StartPop3Test(); // the log-on itself is still to be tried
            return;
        }
    }
    // The test is finished before any message is shown, so the message appears with a normal
    // cursor and the Test button already enabled again.
    FinishPop3Test();
    if (result.succeeded) {
        ShowMessageDialog(tr("Settings test was successful."), TMsgDlgType::Information, mbOK);
        return;
    }
    QString text = tr("It is not possible to access the POP3 server with these settings.\n\n"
                      "Please check the settings!");
    // The reason from the test, when there is one, follows the general text after a blank line.
    if (!result.reason.isEmpty())
        text += QStringLiteral("\n\n") + result.reason;
    ShowMessageDialog(text, TMsgDlgType::Error, mbOK);
}

void TAccountDialog::FinishPop3Test()
{
    QApplication::restoreOverrideCursor();
    m_testing = false;
    m_ui.btnTestPOP3->setEnabled(true);
    SharedOnChange();
}

bool TAccountDialog::TrustCertificate(const QString& reason, const QSslCertificate& certificate)
{
    // The message shows the test's reason, then the certificate's description. Only Yes counts as
    // trust.
    return ShowMessageDialog(tr("%1\n\n%2\n\nDo you want to trust exactly this certificate for this account? "
                                "Do so only when you know it is your server's own.")
                                 .arg(reason, CertificateDescription(certificate)),
                             TMsgDlgType::Confirmation, mbYes | mbNo) == mrYes;
}
