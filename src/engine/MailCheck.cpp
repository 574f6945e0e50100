#include "engine/MailCheck.h"

#include "engine/ChallengeMail.h"
#include "engine/ControlCodes.h"
#include "engine/DeletedMailLog.h"
#include "engine/ImapInbox.h"
#include "engine/MessageClassifier.h"
#include "engine/Pop3Inbox.h"
#include "engine/Quarantine.h"
#include "protocols/MessageHeaders.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"

#include <QDate>
#include <QDebug>

#include <chrono>

namespace {

constexpr int kAttemptsPerSession = 3;
// An older (or missing) Date header is replaced by the check time. Dates before 2000 are never listed or kept
// in the log, so taking them as they are would delete such a message without a trace.
constexpr int kFirstTrustedYear = 2000;
constexpr double kChallengeCapWindow = 1.0 / 24; // one hour, in days
// From this many messages on, the header scan asks the server for PIPELINING: CAPA costs a round trip of its
// own, and a mailbox of one or two messages is read about as fast one command at a time.
constexpr int kPipelineFrom = 3;

// The message could not be kept (fetch or write failed): it is not deleted, and the attempt fails as for a
// refused deletion.
class EMessageNotKept : public ESiftGate
{
public:
    EMessageNotKept(int number, const QString& reason)
        : ESiftGate(
              QStringLiteral("message %1 could not be kept before its deletion: %2").arg(number).arg(reason))
    {
    }
};

int YearOf(TDateTime value)
{
    return DaysToDate(value).year();
}

const TMailAccounts& NoAccounts()
{
    static const TMailAccounts empty;
    return empty;
}

} // namespace

QString HeldBackText(int heldBack)
{
    return heldBack > 0 ? QStringLiteral(" - %1 held back by the challenge limit").arg(heldBack) : QString();
}

TMailCheck::TMailCheck(TEngineData data, TEngineHooks hooks)
    : m_data(data), m_hooks(std::move(hooks)), m_pop3(std::make_unique<TPop3Inbox>()),
      m_imap(std::make_unique<TImapInbox>()), m_mailbox(m_pop3.get()),
      m_message(std::make_unique<TMailMessage>()),
      m_mailer(std::make_unique<TChallengeMailer>(data.codes, data.config, m_hooks)),
      m_quarantine(std::make_unique<TQuarantine>())
{
    m_pop3->SetTerminating(m_hooks.terminating);
    m_imap->SetTerminating(m_hooks.terminating);
}

TMailCheck::~TMailCheck() = default;

void TMailCheck::SetNetworkTimeout(int ms)
{
    m_pop3->SetTimeout(ms);
    m_imap->SetTimeout(ms);
    m_mailer->SetNetworkTimeout(ms);
}

qint64 TMailCheck::NextTick()
{
    // Accounts are matched to a cycle by its tick and to a failed session by the tick minus one, so ticks of
    // consecutive cycles must differ by more than one.
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    m_lastTick = qMax(now, m_lastTick + 2);
    return m_lastTick;
}

bool TMailCheck::CheckAllAccounts(TMailAccounts& accounts, TDeletedMailLog& deletedMails, bool force)
{
    const qint64 tick = NextTick();
    const int checkTime = m_data.config.GeneralParameters().CheckTime();
    if (!force && !accounts.AnyDue(checkTime))
        return true;
    if (accounts.Count() == 0)
        return true;
    m_list.BeginUpdate();
    m_newMailCount = 0;
    m_totalMessages = 0;
    m_heldBackCount = 0;
    m_accounts = &accounts;
    // Also with keeping switched off: what was kept before still goes when its time is up.
    if (!m_dryRun)
        m_quarantine->Expire(deletedMails, KeepLimitsOf(m_data.config.GeneralParameters()));
    bool allSucceeded = true;
    for (int i = 0; i < accounts.Count() && !m_hooks.Terminating(); ++i) {
        TMailAccount& account = accounts.Items(i);
        if (!force && !account.IsDue(checkTime))
            continue;
        int counter = 0;
        if (CheckAccount(account, deletedMails, counter)) {
            account.MarkSucceeded(tick);
            m_newMailCount += counter;
        } else {
            account.MarkFailed(tick);
            allSucceeded = false;
        }
        if (m_accountObserver)
            m_accountObserver(account);
    }
    for (int i = 0; i < accounts.Count(); ++i)
        accounts.Items(i).FinishCycle(tick, checkTime);
    m_accounts = nullptr;
    m_list.MarkViewDirty();
    m_list.EndUpdate();
    return allSucceeded;
}

bool TMailCheck::CloseSession(QString* reason)
{
    try {
        if (m_mailbox->Connected())
            m_mailbox->Close();
        return true;
    } catch (const ESiftGate& e) {
        // The connection is closed either way; the server then drops this attempt's deletions.
        if (reason)
            *reason = e.reason();
        return false;
    }
}

bool TMailCheck::CheckAccount(TMailAccount& account, TDeletedMailLog& deletedMails, int& counter)
{
    try {
        return CheckAccountSessions(account, deletedMails, counter);
    } catch (const ESiftGate& e) {
        account.SetLastFailure(e.reason()); // an expected failure outside an attempt's own steps
    } catch (const std::exception& e) {
        ReportProgramError(account, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportProgramError(account, QStringLiteral("an exception of unknown type"));
    }
    // QUIT as after any ended attempt: the deletions made so far are recorded in the log.
    CloseSession();
    counter = 0;
    return false;
}

// Anything but an ESiftGate is a fault of the program, not of the network or the server: retrying would
// only repeat it. It ends the account's check, and is written to the journal once.
void TMailCheck::ReportProgramError(TMailAccount& account, const QString& what)
{
    const QString reason = QStringLiteral("a program error: ") + what;
    account.SetLastFailure(reason);
    qWarning().noquote()
        << QStringLiteral("The check of %1 failed with %2").arg(account.MailAddress(), reason);
}

bool TMailCheck::CheckAccountSessions(TMailAccount& account, TDeletedMailLog& deletedMails, int& counter)
{
    CloseSession();
    m_mailbox = account.IncomingProtocol() == TIncomingProtocol::Imap ? m_imap.get() : m_pop3.get();
    m_reportedUpTo = 0;
    bool good = false;
    bool pipelineBroken = false; // a server out of step with commands in flight is retried one at a time
    for (int attempt = 0; attempt < kAttemptsPerSession && !good; ++attempt) {
        CloseSession();
        int count = 0;
        m_attemptHeldBack = 0;
        try {
            count = m_mailbox->Open(account, m_dryRun);
            if (m_pipelining && !pipelineBroken && count >= kPipelineFrom)
                m_mailbox->EnablePipelining();
        } catch (const ESiftGate& e) {
            account.SetLastFailure(e.reason());
            CloseSession();
            counter = 0;
            return false; // a refused login or a dead server: no further attempt
        }
        good = ProcessMessages(account, count, deletedMails, counter);
        pipelineBroken = pipelineBroken || m_mailbox->PipelineBroken();
        if (good) {
            m_totalMessages += count;
            m_heldBackCount += m_attemptHeldBack;
        }
        // QUIT: the server commits this attempt's deletions; without its "+OK" they are not known to be done.
        QString quitFailure;
        if (!CloseSession(&quitFailure) && good) {
            good = false;
            account.SetLastFailure(QStringLiteral("the server did not confirm the end of the session: ") +
                                   quitFailure);
        }
        if (!good)
            counter = 0;
    }
    if (good)
        account.SetLastFailure(QString());
    return good;
}

bool TMailCheck::ProcessMessages(TMailAccount& account, int count, TDeletedMailLog& deletedMails,
                                 int& counter)
{
    try {
        for (int number = 1; number <= count; ++number) {
            if (m_hooks.Terminating())
                break;
            const TMessageOutcome result = ProcessMessage(account, number, deletedMails);
            if (result == TMessageOutcome::Admitted || result == TMessageOutcome::ChallengeFailed)
                ++counter;
        }
        return true;
    } catch (const ESiftGate& e) {
        account.SetLastFailure(e.reason());
        return false; // the attempt ends here; deletions made so far stand with the QUIT
    }
}

std::unique_ptr<TMailItem> TMailCheck::BuildItem(const TMailAccount& account, int number)
{
    m_mailbox->ReadHeader(number, *m_message);
    // The check time of the message, read once: each reading converts the clock to local time.
    auto item = std::make_unique<TMailItem>(Now());
    item->SetFromAddress(SenderAddress(m_message->HeaderValue(QStringLiteral("From"))));
    item->SetFromName(m_message->DisplayName());
    item->SetToAddress(account.MailAddress());
    item->SetSubject(m_message->Subject);
    if (YearOf(m_message->Date) >= kFirstTrustedYear)
        item->DateTime = m_message->Date;
    item->Size = qMax(0, m_mailbox->Size(number));
    item->MessageId = MessageIdToken(m_message->HeaderValue(QStringLiteral("Message-ID")));
    return item;
}

TMessageOutcome TMailCheck::ProcessMessage(TMailAccount& account, int number, TDeletedMailLog& deletedMails)
{
    const TProgramMode mode = m_data.config.GeneralParameters().Mode();
    if (m_hooks.beforeMessage)
        m_hooks.beforeMessage(number);
    std::unique_ptr<TMailItem> item = BuildItem(account, number);
    QStringList ccList;
    QStringList toList;
    ExtractAddresses(m_message->HeaderValue(QStringLiteral("CC")), ccList);
    ExtractAddresses(m_message->HeaderValue(QStringLiteral("To")), toList);
    const int code = m_data.codes.FindCode(item->FromAddress()); // a pending code, or -1: a rejected address

    TClassifierLists lists{m_data.config.AcceptedWords(),           m_data.addresses, m_data.domains,
                           m_accounts ? *m_accounts : NoAccounts(), m_data.codes,     m_data.notice};
    const TClassification verdict = ClassifyMessage(*item, account, ccList, toList, lists);
    if (verdict.admitted) {
        deletedMails.RemoveSender(item->FromAddress());
        m_list.RemoveSender(item->FromAddress());
        m_data.codes.RemoveCode(item->FromAddress());
        Report(number, *item, TMessageOutcome::Admitted);
        return TMessageOutcome::Admitted;
    }
    bool record = verdict.Record;
    bool sendCode = verdict.SendCode;
    item->NoChallenge = verdict.NoChallenge;
    if (sendCode) {
        item->NoChallenge = ChallengeGuard(*m_message, item->FromAddress());
        sendCode = item->NoChallenge == TNoChallengeReason::None;
    }
    if (code > 0 && sendCode) {
        // A further message while a challenge waits for its answer: recorded, so that a wanted message is
        // never removed without a trace, but not challenged a second time.
        sendCode = false;
        item->NoChallenge = TNoChallengeReason::OpenChallenge;
    } else if (code < 0) {
        record = sendCode = false; // an address the user rejected: removed as the user asked
        item->NoChallenge = TNoChallengeReason::None;
    }
    const bool challenge = sendCode && mode == TProgramMode::ChallengeAutomatically;
    return Reject(account, number, deletedMails, std::move(item), record, challenge, mode);
}

bool TMailCheck::ChallengeCapReached()
{
    const int cap = m_data.config.GeneralParameters().ChallengeCap();
    if (cap <= 0)
        return false;
    const TDateTime now = Now();
    while (!m_challengeTimes.empty() && now - m_challengeTimes.front() >= kChallengeCapWindow)
        m_challengeTimes.pop_front();
    return int(m_challengeTimes.size()) >= cap;
}

TMessageOutcome TMailCheck::Reject(TMailAccount& account, int number, TDeletedMailLog& deletedMails,
                                   std::unique_ptr<TMailItem> item, bool record, bool sendCode,
                                   TProgramMode mode)
{
    TMessageOutcome result = TMessageOutcome::Rejected;
    if (sendCode && !m_dryRun) {
        if (ChallengeCapReached()) {
            // A burst of unknown senders: the message waits on the server, untouched, for a later check, so
            // that a wanted sender caught in a wave of spam is still challenged then.
            ++m_attemptHeldBack;
            Report(number, *item, TMessageOutcome::HeldBack);
            return TMessageOutcome::HeldBack;
        }
        if (m_mailer->SendChallengeMail(account, *item))
            m_challengeTimes.push_back(Now());
        else
            result =
                TMessageOutcome::ChallengeFailed; // stays on the server, unrecorded, challenged next time
    }
    Report(number, *item, result);
    if (result == TMessageOutcome::ChallengeFailed)
        return result;
    const bool selected = m_data.selection.Contains(*item);
    const bool deleteNow = mode != TProgramMode::MarkForDeletion || selected;
    item->VirtualDeleted = !deleteNow;
    // Kept before it is recorded: a message that cannot be kept stays on the server, unrecorded, for the
    // retry.
    const QString kept = deleteNow && !m_dryRun ? KeepMessage(number, *item, deletedMails) : QString();
    // Recorded before the removal: should the server refuse it, the retry meets the message again and the
    // duplicate rule keeps it from being logged twice.
    TDeletedMailRecord* logged = nullptr;
    const QString messageId = item->MessageId; // the item goes into the list
    if (record && !selected && !m_list.IsDuplicate(*item, &deletedMails)) {
        const int before = deletedMails.Count();
        m_list.AddItem(item, &deletedMails);
        if (deletedMails.Count() > before) {
            logged = &deletedMails.Items(deletedMails.Count() - 1);
            logged->QuarantineFile = kept;
        }
    }
    if (deleteNow && !m_dryRun)
        RemoveMessage(number, logged, messageId);
    return result;
}

void TMailCheck::RemoveMessage(int number, TDeletedMailRecord* record, const QString& messageId)
{
    const TRemovalPlace place = m_mailbox->Remove(number);
    if (record && !place.folder.isEmpty()) {
        record->ImapFolder = place.folder;
        record->ImapUid = place.uid;
        record->ImapUidValidity = place.uidValidity;
        record->ImapMessageId = messageId;
    }
}

QString TMailCheck::KeepMessage(int number, const TMailItem& item, TDeletedMailLog& deletedMails)
{
    const TKeepLimits limits = KeepLimitsOf(m_data.config.GeneralParameters());
    if (!limits.keep || m_mailbox->KeepsRemovedMail())
        return QString();
    if (item.Size > limits.maxBytes)
        return QString::fromLatin1(kTooLargeToKeep);
    TQuarantineWriter writer(m_quarantine->Folder(), limits.maxBytes);
    if (!writer.Open())
        throw EMessageNotKept(number, writer.ErrorText());
    // A connection that drops in the middle raises here: the writer then leaves nothing behind.
    QString refusal;
    const bool fetched = m_mailbox->RetrieveMessage(
        number, [&writer](const QByteArray& line) { return writer.WriteLine(line); }, refusal);
    if (!fetched && writer.ErrorText().isEmpty())
        throw EMessageNotKept(number, refusal);
    if (!fetched || !writer.Commit())
        throw EMessageNotKept(number, writer.ErrorText());
    m_quarantine->Added(writer.Name(), writer.Size(), deletedMails, limits);
    return writer.Name();
}

void TMailCheck::Report(int number, const TMailItem& item, TMessageOutcome result)
{
    // A dry run deletes nothing, so a retried attempt meets the same messages under the same numbers: each
    // is reported once, with the verdict of its first reading.
    if (m_dryRun && number <= m_reportedUpTo)
        return;
    m_reportedUpTo = number;
    if (m_observer)
        m_observer(TMessageVerdict{number, item, result});
}
