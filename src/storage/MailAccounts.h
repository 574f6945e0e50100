// Mail accounts: one mailbox each, with its POP3 or IMAP server (examined and cleaned) and the SMTP server
// that sends challenges, each with its protection (none, STARTTLS, implicit TLS) and the certificate the user
// trusts by hand. Besides the stored settings each account carries the run-time fields by which the check
// cycle schedules it, and the reason of its last failure.
#pragma once

#include "common/DateTime.h"
#include "protocols/LineConnection.h"
#include "storage/RecordList.h"

#include <QString>

// How the account's mailbox is read; the stored number is the enum's value.
enum class TIncomingProtocol
{
    Pop3 = 0,
    Imap = 1,
};

class TMailAccount : public TListRecord
{
public:
    static constexpr char kSectionPrefix[] = "MAILACCOUNT_";
    static constexpr int kDefaultPopPort = 110;
    static constexpr int kDefaultSmtpPort = 25;
    // The usual ports of each protection (RFC 8314), proposed when the user chooses one.
    static int UsualPopPort(TSecurity security);
    static int UsualSmtpPort(TSecurity security);

    TMailAccount(); // due at once: LastCheck is a day ago
    TMailAccount(TCustomIniFile& file, int index);

    QString SectionName(int index) const override;
    // Copies the settings and Checked/LastCheck/LastFailure (with its time), not CheckMark.
    void Assign(const TListRecord& source) override;
    void LoadFromIni(TCustomIniFile& file, int index) override;
    void SaveToIni(TCustomIniFile& file, int index) const override;

    const QString& MailAddress() const { return m_mailAddress; }
    void SetMailAddress(const QString& value); // trimmed, lower-cased
    const QString& PopServer() const { return m_popServer; }
    void SetPopServer(const QString& value); // trimmed, lower-cased
    int PopPort() const { return m_popPort; }
    void SetPopPort(int value); // 0 or less: 110
    const QString& PopAccount() const { return m_popAccount; }
    void SetPopAccount(const QString& value); // trimmed
    const QString& PopPassword() const { return m_popPassword; }
    void SetPopPassword(const QString& value); // trimmed
    const QString& SmtpServer() const { return m_smtpServer; }
    void SetSmtpServer(const QString& value); // trimmed, lower-cased
    int SmtpPort() const { return m_smtpPort; }
    void SetSmtpPort(int value); // 0 or less: 25
    const QString& SmtpAccount() const { return m_smtpAccount; }
    void SetSmtpAccount(const QString& value); // trimmed
    // The SMTP login's password; blank: the POP3 password.
    const QString& SmtpPassword() const { return m_smtpPassword; }
    void SetSmtpPassword(const QString& value); // trimmed
    QString EffectiveSmtpPassword() const
    {
        return m_smtpPassword.isEmpty() ? m_popPassword : m_smtpPassword;
    }
    TSecurity PopSecurity() const { return m_popSecurity; }
    void SetPopSecurity(TSecurity value) { m_popSecurity = value; }
    TSecurity SmtpSecurity() const { return m_smtpSecurity; }
    void SetSmtpSecurity(TSecurity value) { m_smtpSecurity = value; }
    // Hex SHA-256 fingerprints of certificates trusted by hand; empty: none.
    const QString& PopCertSha256() const { return m_popCertSha256; }
    void SetPopCertSha256(const QString& value); // trimmed, lower-cased
    const QString& SmtpCertSha256() const { return m_smtpCertSha256; }
    void SetSmtpCertSha256(const QString& value); // trimmed, lower-cased
    // POP3 or IMAP; server, port, login and protection are the same fields for both.
    TIncomingProtocol IncomingProtocol() const { return m_incomingProtocol; }
    void SetIncomingProtocol(TIncomingProtocol value) { m_incomingProtocol = value; }
    // The IMAP folder removed mail is moved into; empty: the server's junk folder, else one of our own.
    const QString& RemoveFolder() const { return m_removeFolder; }
    void SetRemoveFolder(const QString& value); // trimmed
    bool CheckSender() const { return m_checkSender; }
    void SetCheckSender(bool value) { m_checkSender = value; }
    bool DeleteUnknown() const { return m_deleteUnknown; }
    void SetDeleteUnknown(bool value) { m_deleteUnknown = value; }

    // Run-time scheduling state, never stored.
    bool Checked() const { return m_checked; }
    void SetChecked(bool value) { m_checked = value; }
    qint64 CheckMark() const { return m_checkMark; }
    TDateTime LastCheck() const { return m_lastCheck; }
    void SetLastCheck(TDateTime value) { m_lastCheck = value; }
    // Why the last check of this account failed (the server's reply, the certificate problem ...) and
    // when; empty (and 0) after a success.
    const QString& LastFailure() const { return m_lastFailure; }
    TDateTime LastFailureTime() const { return m_lastFailureTime; }
    void SetLastFailure(const QString& reason, TDateTime when = Now())
    {
        m_lastFailure = reason;
        m_lastFailureTime = reason.isEmpty() ? TDateTime() : when;
    }

    // Due when checkTime minutes have passed since LastCheck.
    bool IsDue(int checkTime) const;
    // The cycle marks each visited account with its tick (success) or the tick minus one (failure), then
    // finishes every account: a success starts a full interval, a failure retries after at most 2 minutes,
    // and an account the cycle did not visit is left alone.
    void MarkSucceeded(qint64 tick) { m_checkMark = tick; }
    void MarkFailed(qint64 tick) { m_checkMark = tick - 1; }
    void FinishCycle(qint64 tick, int checkTime);

private:
    QString m_mailAddress;
    QString m_popServer;
    int m_popPort = kDefaultPopPort;
    QString m_popAccount;
    QString m_popPassword;
    QString m_smtpServer;
    int m_smtpPort = kDefaultSmtpPort;
    QString m_smtpAccount;
    QString m_smtpPassword;
    TSecurity m_popSecurity = TSecurity::None;
    TSecurity m_smtpSecurity = TSecurity::None;
    QString m_popCertSha256;
    QString m_smtpCertSha256;
    TIncomingProtocol m_incomingProtocol = TIncomingProtocol::Pop3;
    QString m_removeFolder;
    bool m_checkSender = true;
    bool m_deleteUnknown = true;

    bool m_checked = false;
    qint64 m_checkMark = 0;
    TDateTime m_lastCheck;
    QString m_lastFailure;
    TDateTime m_lastFailureTime{};
};

class TMailAccounts : public TTypedRecordList<TMailAccount>
{
public:
    // The first account whose address equals the text, ignoring case (the text is not trimmed).
    TMailAccount* FindByAddress(const QString& address) const;
    // The account that received a message sent to `toAddress` (blanks around it do not count), else the
    // first account; null when there is none. Challenges and restored messages go out through it.
    TMailAccount* ReceivingAccount(const QString& toAddress) const;
    bool AnyDue(int checkTime) const;

    // Logs on to the POP3 server and asks for the message count; false on any failure, nothing escapes.
    // `terminating` ends a wait early (the window that asked is going away).
    static bool TestPop3(const QString& server, const QString& accountName, const QString& password, int port,
                         TTerminatingQuery terminating = {});

    struct TPop3TestResult
    {
        bool succeeded = false;
        QString reason;                        // why it failed
        QSslCertificate unverifiedCertificate; // set when the server's certificate could not be verified
    };
    // The same with the account's protection and trusted certificate, telling why it failed.
    static TPop3TestResult TestPop3(const QString& server, const QString& accountName,
                                    const QString& password, int port, TSecurity security,
                                    const QString& trustedFingerprint, TTerminatingQuery terminating = {});
};
