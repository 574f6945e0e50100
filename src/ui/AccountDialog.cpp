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
constexpr int kMaxPort = 65535;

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
    box->setGroupSeparatorShown(false);
    return box;
}

QComboBox* SecurityBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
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
    pcDefault = new QTabWidget(this);
    pcDefault->setUsesScrollButtons(false); // every tab stays in sight
    pcDefault->addTab(CreateGeneralPage(), tr(" General "));
    pcDefault->addTab(CreateIncomingPage(), tr(" Incoming messages "));
    pcDefault->addTab(CreateOutgoingPage(), tr(" Server for outgoing mail "));

    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    btnOK->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcDefault);
    layout->addWidget(buttons);
    setFixedSize(sizeHint().expandedTo(QSize(386, 251)));

    FillControls();
    for (QLineEdit* edit : {edtMailAddress, edtPOPServer, edtPOPAccount, edtSMTPServer})
        connect(edit, &QLineEdit::textChanged, this, &TAccountDialog::SharedOnChange);
    connect(cbPOPSecurity, &QComboBox::currentIndexChanged, this, [this] {
        SecurityChanged(cbPOPSecurity, cePOPPort, &TMailAccount::UsualPopPort, m_popSecurity);
    });
    connect(cbSMTPSecurity, &QComboBox::currentIndexChanged, this, [this] {
        SecurityChanged(cbSMTPSecurity, ceSMTPPort, &TMailAccount::UsualSmtpPort, m_smtpSecurity);
    });
    connect(btnTestPOP3, &QPushButton::clicked, this, &TAccountDialog::TestIncomingServer);
    connect(btnOK, &QPushButton::clicked, this, &TAccountDialog::ConfirmChanges);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallHelpKey(this, [] { return QStringLiteral("2_2"); });
    SharedOnChange();
}

QWidget* TAccountDialog::CreateGeneralPage()
{
    tsGeneral = new QWidget;
    QVBoxLayout* layout = PageLayout(tsGeneral, tr("Basic settings for the mail account."));
    edtMailAddress = LowerCaseEdit(kMaxAddressLength, tsGeneral);
    auto* fields = new QFormLayout;
    fields->addRow(tr("&E-mail address:"), edtMailAddress);
    layout->addLayout(fields);
    cbCheckSender = new QCheckBox(tr("Delete messages from own or &invalid addresses. "), tsGeneral);
    cbDeleteUnknown = new QCheckBox(tr("Delete messages reporting on &undeliverable e-mail. "), tsGeneral);
    layout->addWidget(cbCheckSender);
    layout->addWidget(cbDeleteUnknown);
    layout->addStretch();
    stLastChecked = new QLabel(tsGeneral);
    stLastChecked->setWordWrap(true); // a failure's reason can be long
    auto* lastChecked = new QFormLayout;
    lastChecked->addRow(tr("Latest check:"), stLastChecked);
    layout->addLayout(lastChecked);
    return tsGeneral;
}

QWidget* TAccountDialog::CreateIncomingPage()
{
    tsIncoming = new QWidget;
    QVBoxLayout* layout = PageLayout(tsIncoming, tr("Server settings for incoming e-mail."));
    edtPOPServer = LowerCaseEdit(kMaxAddressLength, tsIncoming);
    cbPOPSecurity = SecurityBox(tsIncoming);
    cePOPPort = PortBox(tsIncoming);
    edtPOPAccount = PlainEdit(kMaxAccountLength, tsIncoming);
    edtPOPPassword = PlainEdit(kMaxAccountLength, tsIncoming);
    edtPOPPassword->setEchoMode(QLineEdit::Password);
    btnTestPOP3 = new QPushButton(tr("&Test"), tsIncoming);

    auto* fields = new QFormLayout;
    fields->addRow(tr("&Server (POP3):"), edtPOPServer);
    fields->addRow(tr("Se&curity:"), cbPOPSecurity);
    fields->addRow(tr("&Port:"), cePOPPort);
    fields->addRow(tr("&Account name:"), edtPOPAccount);
    auto* password = new QHBoxLayout;
    password->addWidget(edtPOPPassword, 1);
    password->addWidget(btnTestPOP3);
    // "&Port:" holds P on this page already.
    auto* labPassword = new QLabel(tr("Pass&word:"), tsIncoming);
    labPassword->setBuddy(edtPOPPassword);
    fields->addRow(labPassword, password);
    layout->addLayout(fields);
    layout->addStretch();
    return tsIncoming;
}

QWidget* TAccountDialog::CreateOutgoingPage()
{
    tsOutgoing = new QWidget;
    QVBoxLayout* layout = PageLayout(tsOutgoing, tr("Server settings for outgoing mail."));
    edtSMTPServer = LowerCaseEdit(kMaxAddressLength, tsOutgoing);
    cbSMTPSecurity = SecurityBox(tsOutgoing);
    ceSMTPPort = PortBox(tsOutgoing);
    edtSMTPAccount = PlainEdit(kMaxAccountLength, tsOutgoing);
    edtSMTPPassword = PlainEdit(kMaxAccountLength, tsOutgoing);
    edtSMTPPassword->setEchoMode(QLineEdit::Password);
    edtSMTPPassword->setPlaceholderText(tr("the POP3 password"));
    auto* fields = new QFormLayout;
    fields->addRow(tr("&Server (SMTP):"), edtSMTPServer);
    fields->addRow(tr("Se&curity:"), cbSMTPSecurity);
    fields->addRow(tr("&Port:"), ceSMTPPort);
    fields->addRow(tr("&Account name:"), edtSMTPAccount);
    fields->addRow(tr("Pass&word:"), edtSMTPPassword);
    layout->addLayout(fields);
    layout->addStretch();
    return tsOutgoing;
}

QString TAccountDialog::LastCheckedText(const TMailAccount& account)
{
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
    pcDefault->setCurrentWidget(tsGeneral);
    edtMailAddress->setText(m_account.MailAddress());
    cbCheckSender->setChecked(m_account.CheckSender());
    cbDeleteUnknown->setChecked(m_account.DeleteUnknown());
    stLastChecked->setText(LastCheckedText(m_account));
    // A new account starts as today's providers want it (RFC 8314): POP3 over TLS, submission with STARTTLS.
    const bool fresh = m_account.MailAddress().isEmpty() && m_account.PopServer().isEmpty() &&
                       m_account.SmtpServer().isEmpty();
    m_popSecurity = fresh ? TSecurity::ImplicitTls : m_account.PopSecurity();
    m_smtpSecurity = fresh ? TSecurity::StartTls : m_account.SmtpSecurity();
    m_popCertSha256 = m_account.PopCertSha256();
    edtPOPServer->setText(m_account.PopServer());
    SelectSecurity(cbPOPSecurity, m_popSecurity);
    cePOPPort->setValue(fresh ? TMailAccount::UsualPopPort(m_popSecurity) : m_account.PopPort());
    edtPOPAccount->setText(m_account.PopAccount());
    edtPOPPassword->setText(m_account.PopPassword());
    edtSMTPServer->setText(m_account.SmtpServer());
    SelectSecurity(cbSMTPSecurity, m_smtpSecurity);
    ceSMTPPort->setValue(fresh ? TMailAccount::UsualSmtpPort(m_smtpSecurity) : m_account.SmtpPort());
    edtSMTPAccount->setText(m_account.SmtpAccount());
    edtSMTPPassword->setText(m_account.SmtpPassword());
}

void TAccountDialog::SecurityChanged(QComboBox* security, QSpinBox* port, int (*usualPort)(TSecurity),
                                     TSecurity& previous)
{
    const TSecurity chosen = SecurityOf(security);
    if (port->value() == 0 || port->value() == usualPort(previous))
        port->setValue(usualPort(chosen));
    previous = chosen;
}

void TAccountDialog::showEvent(QShowEvent* event)
{
    SharedOnChange();
    QDialog::showEvent(event);
}

void TAccountDialog::SharedOnChange()
{
    const bool valid =
        IsValidAddress(TrimBlanks(edtMailAddress->text())) && !TrimBlanks(edtPOPServer->text()).isEmpty() &&
        !TrimBlanks(edtPOPAccount->text()).isEmpty() && !TrimBlanks(edtSMTPServer->text()).isEmpty();
    btnOK->setEnabled(valid && !m_testing);
}

void TAccountDialog::ConfirmChanges()
{
    if (!btnOK->isEnabled())
        return;
    m_account.SetMailAddress(edtMailAddress->text());
    m_account.SetCheckSender(cbCheckSender->isChecked());
    m_account.SetDeleteUnknown(cbDeleteUnknown->isChecked());
    m_account.SetPopServer(edtPOPServer->text());
    m_account.SetPopSecurity(SecurityOf(cbPOPSecurity));
    m_account.SetPopCertSha256(m_popCertSha256);
    m_account.SetPopPort(cePOPPort->value());
    m_account.SetPopAccount(edtPOPAccount->text());
    m_account.SetPopPassword(edtPOPPassword->text());
    m_account.SetSmtpServer(edtSMTPServer->text());
    m_account.SetSmtpSecurity(SecurityOf(cbSMTPSecurity));
    m_account.SetSmtpPort(ceSMTPPort->value());
    m_account.SetSmtpAccount(edtSMTPAccount->text());
    m_account.SetSmtpPassword(edtSMTPPassword->text());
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
    if (m_testing)
        return;
    if (!IsInternetConnected() &&
        ShowMessageDialog(tr("The computer is presently not connected to the Internet, hence the settings "
                             "test may give incorrect results.\n\nDo you really want to test the settings?"),
                          TMsgDlgType::Warning, mbYes | mbCancel) != mrYes)
        return;

    m_testing = true;
    btnTestPOP3->setEnabled(false);
    SharedOnChange();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StartPop3Test();
}

void TAccountDialog::StartPop3Test()
{
    // The account name goes as typed (trimmed), the form the check itself logs on with, so that a passed
    // test means the check can log on too. The job works on copies of what was typed.
    const QString server = TrimBlanks(edtPOPServer->text()).toLower();
    const QString name = TrimBlanks(edtPOPAccount->text());
    const QString password = TrimBlanks(edtPOPPassword->text());
    const int port = cePOPPort->value();
    const TSecurity security = SecurityOf(cbPOPSecurity);
    const QString fingerprint = m_popCertSha256;
    auto result = std::make_shared<TMailAccounts::TPop3TestResult>();
    m_testJob->Start(
        [=, cancelled = m_testJob->CancelQuery()] {
            *result = TMailAccounts::TestPop3(server, name, password, port, security, fingerprint, cancelled);
        },
        [this, result] { Pop3TestEnded(*result); });
}

void TAccountDialog::Pop3TestEnded(const TMailAccounts::TPop3TestResult& result)
{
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
    FinishPop3Test();
    if (result.succeeded) {
        ShowMessageDialog(tr("Settings test was successful."), TMsgDlgType::Information, mbOK);
        return;
    }
    QString text = tr("It is not possible to access the POP3 server with these settings.\n\n"
                      "Please check the settings!");
    if (!result.reason.isEmpty())
        text += QStringLiteral("\n\n") + result.reason;
    ShowMessageDialog(text, TMsgDlgType::Error, mbOK);
}

void TAccountDialog::FinishPop3Test()
{
    QApplication::restoreOverrideCursor();
    m_testing = false;
    btnTestPOP3->setEnabled(true);
    SharedOnChange();
}

bool TAccountDialog::TrustCertificate(const QString& reason, const QSslCertificate& certificate)
{
    return ShowMessageDialog(tr("%1\n\n%2\n\nDo you want to trust exactly this certificate for this account? "
                                "Do so only when you know it is your server's own.")
                                 .arg(reason, CertificateDescription(certificate)),
                             TMsgDlgType::Confirmation, mbYes | mbNo) == mrYes;
}
