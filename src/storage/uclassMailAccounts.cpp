/*
 * Holds mail account settings. The setters normalise each value, and LoadFromIni and SaveToIni map
 * the fields to keys in the section named by the prefix and the account's index. Scheduling works
 * in TDateTime days: IsDue compares the last check plus the interval with Now(), and FinishCycle
 * moves the last check forward or back after a cycle. TMailAccounts adds a lookup by address, a
 * test for any account that is due, and a POP3 login test.
 */
#include "storage/uclassMailAccounts.h"

#include "protocols/uPop3Session.h"
#include "storage/uSecretIniFile.h"

#include <algorithm>

namespace {

// TDateTime counts in days, so a 15-minute interval is 15 / 1440 ≈ 0.0104 days.
constexpr double kMinutesPerDay = 24.0 * 60.0;

const QString kMailAddress = QStringLiteral("MAILADDRESS");
const QString kPopServer = QStringLiteral("POPSERVER");
const QString kPopPort = QStringLiteral("POPPORT");
const QString kPopAccount = QStringLiteral("POPACCOUNT");
const QString kPopPassword = QStringLiteral("POPPASSWORD");
const QString kSmtpServer = QStringLiteral("SMTPSERVER");
const QString kSmtpPort = QStringLiteral("SMTPPORT");
const QString kSmtpAccount = QStringLiteral("SMTPACCOUNT");
const QString kCheckSender = QStringLiteral("CHECKSENDER");
const QString kDeleteUnknown = QStringLiteral("DELETEUNKNOWN");

QString TrimmedLower(const QString& value)
{
    return TrimBlanks(value).toLower();
}

TDateTime ADayAgo()
{
    // One day back makes a new or freshly loaded account due for any interval up to 1440 minutes.
    return Now() - 1.0;
}

} // namespace

TMailAccount::TMailAccount() : m_lastCheck(ADayAgo()) {}

TMailAccount::TMailAccount(TCustomIniFile& file, int index) : TMailAccount()
{
    LoadFromIni(file, index);
}

QString TMailAccount::SectionName(int index) const
{
    return QLatin1String(kSectionPrefix) + QString::number(index);
}

void TMailAccount::Assign(const TCustomListItem& source)
{
    // A source of another item type, or this object itself, leaves everything unchanged.
    const auto* other = dynamic_cast<const TMailAccount*>(&source);
    if (!other || other == this)
        return;
    // Values are copied through the setters, so they are normalised again.
    SetMailAddress(other->m_mailAddress);
    SetPopServer(other->m_popServer);
    SetPopPort(other->m_popPort);
    SetPopAccount(other->m_popAccount);
    SetPopPassword(other->m_popPassword);
    SetSmtpServer(other->m_smtpServer);
    SetSmtpPort(other->m_smtpPort);
    SetSmtpAccount(other->m_smtpAccount);
    m_checkSender = other->m_checkSender;
    m_deleteUnknown = other->m_deleteUnknown;
    m_checked = other->m_checked;
    m_lastCheck = other->m_lastCheck;
}

void TMailAccount::LoadFromIni(TCustomIniFile& file, int index)
{
    const QString section = SectionName(index);
    SetMailAddress(file.ReadString(section, kMailAddress, QString()));
    SetPopServer(file.ReadString(section, kPopServer, QString()));
    // A stored port of zero or less is replaced with the default port by SetPopPort.
    SetPopPort(file.ReadInteger(section, kPopPort, kDefaultPopPort));
    SetPopAccount(file.ReadString(section, kPopAccount, QString()));
    SetPopPassword(file.ReadString(section, kPopPassword, QString()));
    SetSmtpServer(file.ReadString(section, kSmtpServer, QString()));
    SetSmtpPort(file.ReadInteger(section, kSmtpPort, kDefaultSmtpPort));
    SetSmtpAccount(file.ReadString(section, kSmtpAccount, QString()));
    m_checkSender = file.ReadBool(section, kCheckSender, true);
    m_deleteUnknown = file.ReadBool(section, kDeleteUnknown, true);
    // Every account is due right after loading.
    m_checked = false;
    m_lastCheck = ADayAgo();
}

void TMailAccount::SaveToIni(TCustomIniFile& file, int index) const
{
    const QString section = SectionName(index);
    file.WriteString(section, kMailAddress, m_mailAddress);
    file.WriteString(section, kPopServer, m_popServer);
    file.WriteInteger(section, kPopPort, m_popPort);
    file.WriteString(section, kPopAccount, m_popAccount);
    file.WriteString(section, kPopPassword, m_popPassword);
    file.WriteString(section, kSmtpServer, m_smtpServer);
    file.WriteInteger(section, kSmtpPort, m_smtpPort);
    file.WriteString(section, kSmtpAccount, m_smtpAccount);
    file.WriteBool(section, kCheckSender, m_checkSender);
    file.WriteBool(section, kDeleteUnknown, m_deleteUnknown);
}

void TMailAccount::SetMailAddress(const QString& value) { m_mailAddress = TrimmedLower(value); }
// Addresses and server names are lowercased. Account names and passwords are only trimmed and keep
// their case.
void TMailAccount::SetPopServer(const QString& value) { m_popServer = TrimmedLower(value); }
// A port of zero or less becomes the default.
void TMailAccount::SetPopPort(int value) { m_popPort = value <= 0 ? kDefaultPopPort : value; }
void TMailAccount::SetPopAccount(const QString& value) { m_popAccount = TrimBlanks(value); }
void TMailAccount::SetPopPassword(const QString& value) { m_popPassword = TrimBlanks(value); }
void TMailAccount::SetSmtpServer(const QString& value) { m_smtpServer = TrimmedLower(value); }
void TMailAccount::SetSmtpPort(int value) { m_smtpPort = value <= 0 ? kDefaultSmtpPort : value; }
void TMailAccount::SetSmtpAccount(const QString& value) { m_smtpAccount = TrimBlanks(value); }

bool TMailAccount::IsDue(int checkTime) const
{
    // With checkTime 10 and the last check at 12:00, the account is due from 12:10 on.
    return Now() >= m_lastCheck + checkTime / kMinutesPerDay;
}

void TMailAccount::FinishCycle(qint64 tick, int checkTime)
{
    // Only an m_checkMark equal to tick or one less changes anything. Any other value leaves the
    // account as it was.
    if (m_checkMark == tick) {
        m_checked = true;
        m_lastCheck = Now();
    } else if (m_checkMark + 1 == tick) {
        // Backdated so that the retry comes after at most 2 minutes (at once for intervals up to 2).
        m_lastCheck = Now() - std::max(checkTime - 2, 2) / kMinutesPerDay;
    }
}

TMailAccount* TMailAccounts::FindByAddress(const QString& address) const
{
    for (int i = 0; i < Count(); ++i) {
        // The comparison ignores case. Stored addresses are already lowercase, and the first match
        // is returned.
        if (Items(i).MailAddress().compare(address, Qt::CaseInsensitive) == 0)
            return &Items(i);
    }
    return nullptr;
}

bool TMailAccounts::AnyDue(int checkTime) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Items(i).IsDue(checkTime))
            return true;
    }
    return false;
}

bool TMailAccounts::TestPop3(const QString& server, const QString& accountName, const QString& password, int port,
                             TPumpCallback pump)
{
    try {
        // The session is created inside the try, so a failure while setting it up also counts as a
        // failed test.
        TPop3Session session;
        session.SetPump(std::move(pump));
        session.Host = server;
        session.Port = port;
        session.UserId = accountName;
        session.Password = password;
        session.Connect();
        // Asking for the message count shows that the login worked, not only the connection.
        session.MessageCount();
        session.Disconnect();
        return true;
    } catch (...) {
        return false; // the dialog only reports success or failure
    }
}
