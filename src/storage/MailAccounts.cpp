/*
 * Stores the mail-account records as numbered sections and tracks when each account is due for a
 * check. Loading goes through the setters, which trim text, lower-case addresses, server names and
 * certificate fingerprints, and replace non-positive ports with the defaults. Saving writes the
 * protection keys only when they differ from their load defaults. FinishCycle compares the
 * account's check mark with the cycle's tick to set the last-check time that IsDue measures the
 * interval from. TMailAccounts finds accounts by address and tests POP3 settings by opening a
 * session.
 */
#include "storage/MailAccounts.h"

#include "protocols/Pop3Session.h"
#include "storage/SecretIniFile.h"

#include <algorithm>

namespace {

// Dates count in days, so an interval in minutes is divided by 1440 before it is added to one: 15
// minutes is about 0.0104 days.
constexpr double kMinutesPerDay = 24.0 * 60.0;

const QString kMailAddress = QStringLiteral("MAILADDRESS");
const QString kPopServer = QStringLiteral("POPSERVER");
const QString kPopPort = QStringLiteral("POPPORT");
const QString kPopAccount = QStringLiteral("POPACCOUNT");
const QString kPopPassword = QStringLiteral("POPPASSWORD");
const QString kSmtpServer = QStringLiteral("SMTPSERVER");
const QString kSmtpPort = QStringLiteral("SMTPPORT");
const QString kSmtpAccount = QStringLiteral("SMTPACCOUNT");
const QString kSmtpPassword = QStringLiteral("SMTPPASSWORD");
const QString kPopSecurity = QStringLiteral("POPSECURITY");
const QString kSmtpSecurity = QStringLiteral("SMTPSECURITY");
const QString kPopCertSha256 = QStringLiteral("POPCERTSHA256");
const QString kSmtpCertSha256 = QStringLiteral("SMTPCERTSHA256");
const QString kIncomingProtocol = QStringLiteral("INCOMINGPROTOCOL");
const QString kRemoveFolder = QStringLiteral("REMOVEFOLDER");
const QString kCheckSender = QStringLiteral("CHECKSENDER");
const QString kDeleteUnknown = QStringLiteral("DELETEUNKNOWN");

QString TrimmedLower(const QString& value)
{
    return TrimBlanks(value).toLower();
}

// A stored value outside 0..2 (written by a later version, or damaged) reads as no protection, as an
// absent key does: the stored port then still fits.
TSecurity SecurityFromStored(int value)
{
    switch (value) {
    case int(TSecurity::StartTls):
        return TSecurity::StartTls;
    case int(TSecurity::ImplicitTls):
        return TSecurity::ImplicitTls;
    default:
        return TSecurity::None;
    }
}

// Anything but IMAP's number (absent, damaged, a later protocol) reads as POP3, the protocol of old files.
TIncomingProtocol ProtocolFromStored(int value)
{
    return value == int(TIncomingProtocol::Imap) ? TIncomingProtocol::Imap : TIncomingProtocol::Pop3;
}

TDateTime ADayAgo()
{
    // One day back is further than any interval on the CHECKTIME list (at most 240 minutes), so a
    // new or freshly loaded account is due at once.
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

void TMailAccount::Assign(const TListRecord& source)
{
    // A source of another record type, or this record itself, leaves the record unchanged.
    const auto* other = dynamic_cast<const TMailAccount*>(&source);
    if (!other || other == this)
        return;
    // The values are copied through the setters, so the same trimming and port defaults apply as
    // on load; the security, protocol and flag fields are plain copies.
    SetMailAddress(other->m_mailAddress);
    SetPopServer(other->m_popServer);
    SetPopPort(other->m_popPort);
    SetPopAccount(other->m_popAccount);
    SetPopPassword(other->m_popPassword);
    SetSmtpServer(other->m_smtpServer);
    SetSmtpPort(other->m_smtpPort);
    SetSmtpAccount(other->m_smtpAccount);
    SetSmtpPassword(other->m_smtpPassword);
    m_popSecurity = other->m_popSecurity;
    m_smtpSecurity = other->m_smtpSecurity;
    SetPopCertSha256(other->m_popCertSha256);
    SetSmtpCertSha256(other->m_smtpCertSha256);
    m_incomingProtocol = other->m_incomingProtocol;
    SetRemoveFolder(other->m_removeFolder);
    m_checkSender = other->m_checkSender;
    m_deleteUnknown = other->m_deleteUnknown;
    // Unlike LoadFromIni, Assign carries the check state and the last failure across to the copy.
    m_checked = other->m_checked;
    m_lastCheck = other->m_lastCheck;
    m_lastFailure = other->m_lastFailure;
    m_lastFailureTime = other->m_lastFailureTime;
}

void TMailAccount::LoadFromIni(TCustomIniFile& file, int index)
{
    const QString section = SectionName(index);
    SetMailAddress(file.ReadString(section, kMailAddress, QString()));
    SetPopServer(file.ReadString(section, kPopServer, QString()));
    // A zero or negative stored port becomes the default through the setter.
    SetPopPort(file.ReadInteger(section, kPopPort, kDefaultPopPort));
    SetPopAccount(file.ReadString(section, kPopAccount, QString()));
    SetPopPassword(file.ReadString(section, kPopPassword, QString()));
    SetSmtpServer(file.ReadString(section, kSmtpServer, QString()));
    SetSmtpPort(file.ReadInteger(section, kSmtpPort, kDefaultSmtpPort));
    SetSmtpAccount(file.ReadString(section, kSmtpAccount, QString()));
    SetSmtpPassword(file.ReadString(section, kSmtpPassword, QString()));
    m_popSecurity = SecurityFromStored(file.ReadInteger(section, kPopSecurity, int(TSecurity::None)));
    m_smtpSecurity = SecurityFromStored(file.ReadInteger(section, kSmtpSecurity, int(TSecurity::None)));
    SetPopCertSha256(file.ReadString(section, kPopCertSha256, QString()));
    SetSmtpCertSha256(file.ReadString(section, kSmtpCertSha256, QString()));
    m_incomingProtocol =
        ProtocolFromStored(file.ReadInteger(section, kIncomingProtocol, int(TIncomingProtocol::Pop3)));
    SetRemoveFolder(file.ReadString(section, kRemoveFolder, QString()));
    // A missing CHECKSENDER or DELETEUNKNOWN key reads as true.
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
    // The keys of the protections only when they are used (the section is written afresh each time): an
    // account without them is stored exactly as before, and an older version ignores keys it does not know.
    if (!m_smtpPassword.isEmpty())
        file.WriteString(section, kSmtpPassword, m_smtpPassword);
    if (m_popSecurity != TSecurity::None)
        file.WriteInteger(section, kPopSecurity, int(m_popSecurity));
    if (m_smtpSecurity != TSecurity::None)
        file.WriteInteger(section, kSmtpSecurity, int(m_smtpSecurity));
    if (!m_popCertSha256.isEmpty())
        file.WriteString(section, kPopCertSha256, m_popCertSha256);
    if (!m_smtpCertSha256.isEmpty())
        file.WriteString(section, kSmtpCertSha256, m_smtpCertSha256);
    // POP3 is the load default, so leaving the key out for a POP3 account reads back unchanged.
    if (m_incomingProtocol != TIncomingProtocol::Pop3)
        file.WriteInteger(section, kIncomingProtocol, int(m_incomingProtocol));
    if (!m_removeFolder.isEmpty())
        file.WriteString(section, kRemoveFolder, m_removeFolder);
}

void TMailAccount::SetMailAddress(const QString& value)
{
    // The address is lower-cased here, which lets stored addresses be compared after only
    // trimming.
    m_mailAddress = TrimmedLower(value);
}
void TMailAccount::SetPopServer(const QString& value)
{
    m_popServer = TrimmedLower(value);
}
void TMailAccount::SetPopPort(int value)
{
    // E.g. 0 or -1 gives kDefaultPopPort; any positive value is kept as given.
    m_popPort = value <= 0 ? kDefaultPopPort : value;
}
void TMailAccount::SetPopAccount(const QString& value)
{
    m_popAccount = TrimBlanks(value);
}
void TMailAccount::SetPopPassword(const QString& value)
{
    m_popPassword = TrimBlanks(value);
}
void TMailAccount::SetSmtpServer(const QString& value)
{
    m_smtpServer = TrimmedLower(value);
}
void TMailAccount::SetSmtpPort(int value)
{
    m_smtpPort = value <= 0 ? kDefaultSmtpPort : value;
}
void TMailAccount::SetSmtpAccount(const QString& value)
{
    m_smtpAccount = TrimBlanks(value);
}
void TMailAccount::SetSmtpPassword(const QString& value)
{
    m_smtpPassword = TrimBlanks(value);
}
void TMailAccount::SetPopCertSha256(const QString& value)
{
    m_popCertSha256 = TrimmedLower(value);
}
void TMailAccount::SetSmtpCertSha256(const QString& value)
{
    m_smtpCertSha256 = TrimmedLower(value);
}

void TMailAccount::SetRemoveFolder(const QString& value)
{
    m_removeFolder = TrimBlanks(value);
}

int TMailAccount::UsualPopPort(TSecurity security)
{
    // StartTLS on POP keeps the default port; only implicit TLS has its own port here.
    return security == TSecurity::ImplicitTls ? 995 : kDefaultPopPort;
}

int TMailAccount::UsualSmtpPort(TSecurity security)
{
    switch (security) {
    case TSecurity::StartTls:
        return 587;
    case TSecurity::ImplicitTls:
        return 465;
    default:
        return kDefaultSmtpPort;
    }
}

bool TMailAccount::IsDue(int checkTime) const
{
    // E.g. an account last checked at 10:00 with a checkTime of 15 is due from 10:15 on; the
    // comparison works in days.
    return Now() >= m_lastCheck + checkTime / kMinutesPerDay;
}

void TMailAccount::FinishCycle(qint64 tick, int checkTime)
{
    // A mark equal to the tick records a completed check, so the next check comes a full interval
    // from now. A mark one behind takes the retry branch. Any other mark leaves both the state and
    // the time as they are.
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
        // Compared ignoring case but not trimmed; the stored addresses are already trimmed by the
        // setter.
        if (Items(i).MailAddress().compare(address, Qt::CaseInsensitive) == 0)
            return &Items(i);
    }
    return nullptr;
}

TMailAccount* TMailAccounts::ReceivingAccount(const QString& toAddress) const
{
    // The recipient is trimmed before the search.
    if (TMailAccount* account = FindByAddress(TrimBlanks(toAddress)))
        return account;
    // A recipient that matches no account falls back to the first account; only an empty list
    // gives null.
    return Count() > 0 ? &Items(0) : nullptr;
}

bool TMailAccounts::AnyDue(int checkTime) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Items(i).IsDue(checkTime))
            return true;
    }
    return false;
}

bool TMailAccounts::TestPop3(const QString& server, const QString& accountName, const QString& password,
                             int port, TTerminatingQuery terminating)
{
    // The short form tests without TLS and without a trusted fingerprint, and reduces the result
    // to success or failure.
    return TestPop3(server, accountName, password, port, TSecurity::None, QString(), std::move(terminating))
        .succeeded;
}

TMailAccounts::TPop3TestResult TMailAccounts::TestPop3(const QString& server, const QString& accountName,
                                                       const QString& password, int port, TSecurity security,
                                                       const QString& trustedFingerprint,
                                                       TTerminatingQuery terminating)
{
    TPop3TestResult result;
    try {
        TPop3Session session;
        session.SetTerminating(std::move(terminating));
        session.Host = server;
        session.Port = port;
        session.UserId = accountName;
        session.Password = password;
        session.Security = security;
        session.TrustedFingerprint = trustedFingerprint;
        session.Connect();
        // Asking for the message count makes the test go past the login; the count itself is not
        // used.
        session.MessageCount();
        session.Disconnect();
        result.succeeded = true;
    } catch (const ECertificateRejected& e) {
        // A rejected certificate hands the certificate back along with the reason.
        result.reason = e.reason();
        result.unverifiedCertificate = e.certificate();
    } catch (const ESiftGate& e) {
        result.reason = e.reason();
    } catch (const std::exception& e) {
        result.reason = QString::fromLocal8Bit(e.what()); // a fault of ours, not of the settings
    }
    return result;
}
