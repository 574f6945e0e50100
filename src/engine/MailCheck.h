// The check: the cycle over all mail accounts (one POP3 or IMAP session per
// due account, headers only; a removed POP3 message is first kept whole in the quarantine, a removed IMAP
// message is moved into a folder on the server), the verdict for each waiting message and what follows from
// it (left on the server, removed, challenged, logged). It holds the item list of the deleted-mail log that
// the main window shows, and adds to it as it goes.
#pragma once

#include "engine/EngineHooks.h"
#include "engine/MailItemList.h"
#include "storage/ConfigSettings.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class TChallengeMailer;
class TConfigSettings;
class TDeletedMailLog;
class TDeletedMailRecord;
class TApprovedAddresses;
class TApprovedDomains;
class TControlCodes;
class TMailAccount;
class TMailAccounts;
class TMailMessage;
class IIncomingMailbox;
class TQuarantine;

enum class TMessageOutcome : std::uint8_t
{
    ChallengeFailed = 0, // the message stays on the server and counts as new mail
    Rejected = 1,
    Admitted = 2,
    HeldBack =
        3, // the hourly challenge cap is reached: left untouched on the server, judged at a later check
};

// What the tray tooltip and the main window's status line add when the hourly challenge cap held messages
// back in the last check: empty for none, else " - 3 held back by the challenge limit".
QString HeldBackText(int heldBack);

// The data objects a check reads and changes, owned by the program's data (TProgramData).
struct TEngineData
{
    TConfigSettings& config;
    TApprovedAddresses& addresses;
    TApprovedDomains& domains;
    TControlCodes& codes;
    TPendingRemovals& selection;
    INewAddressNotice* notice = nullptr;
};

// What a check decided about one message (for the dry run's report).
struct TMessageVerdict
{
    int number;
    const TMailItem& item;
    TMessageOutcome result;
};
using TVerdictObserver = std::function<void(const TMessageVerdict&)>;

class TMailCheck
{
public:
    explicit TMailCheck(TEngineData data, TEngineHooks hooks = {});
    ~TMailCheck();
    TMailCheck(const TMailCheck&) = delete;
    TMailCheck& operator=(const TMailCheck&) = delete;

    // The deleted-mail log's items as the main window shows them.
    TMailItemList& List() { return m_list; }
    const TMailItemList& List() const { return m_list; }

    // One cycle over the accounts (every account when forced, else the due ones). True when every session
    // that was attempted succeeded, also when nothing was due.
    bool CheckAllAccounts(TMailAccounts& accounts, TDeletedMailLog& deletedMails, bool force);
    // One session (POP3 or IMAP, as the account says), up to three attempts; counter: messages of the session
    // that stay on the server.
    bool CheckAccount(TMailAccount& account, TDeletedMailLog& deletedMails, int& counter);
    // Raises on an error of the message (the caller's attempt then fails).
    TMessageOutcome ProcessMessage(TMailAccount& account, int number, TDeletedMailLog& deletedMails);

    int NewMailCount() const { return m_newMailCount; }
    int TotalMessages() const { return m_totalMessages; }
    // Messages of the last cycle left on the server because the hourly challenge cap was reached.
    int HeldBackCount() const { return m_heldBackCount; }

    TChallengeMailer& Mailer() { return *m_mailer; }
    void SetNewAddressNotice(INewAddressNotice* notice) { m_data.notice = notice; }

    // A dry run classifies and reports every message but deletes nothing and sends nothing.
    void SetDryRun(bool dryRun) { m_dryRun = dryRun; }
    void SetVerdictObserver(TVerdictObserver observer) { m_observer = std::move(observer); }
    // Whether the header scan may keep commands in flight on servers that offer PIPELINING (the default).
    void SetPipelining(bool allowed) { m_pipelining = allowed; }
    // Runs after the check of each account (the dry run's report is written out then).
    void SetAccountObserver(std::function<void(const TMailAccount&)> observer)
    {
        m_accountObserver = std::move(observer);
    }
    void SetNetworkTimeout(int ms);
    // Where removed messages are kept before their deletion (the data folder's by default).
    TQuarantine& Quarantine() { return *m_quarantine; }

private:
    qint64 NextTick();
    void ReportProgramError(TMailAccount& account, const QString& what);
    // Ends the session; false (with the reason) when the server did not confirm its end.
    bool CloseSession(QString* reason = nullptr);
    // Up to three sessions of the account, each from the login on.
    bool CheckAccountSessions(TMailAccount& account, TDeletedMailLog& deletedMails, int& counter);
    // Messages 1..count of one attempt; false when one of them raised.
    bool ProcessMessages(TMailAccount& account, int count, TDeletedMailLog& deletedMails, int& counter);
    std::unique_ptr<TMailItem> BuildItem(const TMailAccount& account, int number);
    TMessageOutcome Reject(TMailAccount& account, int number, TDeletedMailLog& deletedMails,
                           std::unique_ptr<TMailItem> item, bool record, bool sendCode, TProgramMode mode);
    // Removes the message from the inbox and notes in its log record (if any) where it is kept now.
    void RemoveMessage(int number, TDeletedMailRecord* record, const QString& messageId);
    // Fetches the whole message into the quarantine before its deletion: the file's name, kTooLargeToKeep
    // for a message above the folder's cap (deleted, not kept), empty when nothing is to be kept. Raises when
    // the message could not be kept, so that it is not deleted.
    QString KeepMessage(int number, const TMailItem& item, TDeletedMailLog& deletedMails);
    // The challenges of the last hour have reached CHALLENGECAP (never when it is 0).
    bool ChallengeCapReached();
    void Report(int number, const TMailItem& item, TMessageOutcome result);

    TMailItemList m_list;
    TEngineData m_data;
    TEngineHooks m_hooks;
    std::unique_ptr<IIncomingMailbox> m_pop3;
    std::unique_ptr<IIncomingMailbox> m_imap;
    IIncomingMailbox* m_mailbox; // the one of the account being checked
    std::unique_ptr<TMailMessage> m_message;
    std::unique_ptr<TChallengeMailer> m_mailer;
    std::unique_ptr<TQuarantine> m_quarantine;
    int m_newMailCount = 0;
    int m_totalMessages = 0;
    int m_heldBackCount = 0;
    int m_attemptHeldBack = 0; // held back in the current attempt; counts once the attempt succeeds
    std::deque<TDateTime> m_challengeTimes; // when the cycle's challenges of the last hour went out
    qint64 m_lastTick = 0;
    const TMailAccounts* m_accounts = nullptr; // the cycle's accounts: own addresses are never challenged
    bool m_dryRun = false;
    bool m_pipelining = true;
    TVerdictObserver m_observer;
    std::function<void(const TMailAccount&)> m_accountObserver;
    int m_reportedUpTo = 0; // the highest message number of this session reported so far
};
