#include "HeadlessCheck.h"
#include "ReportFields.h"

#include "common/DataFolder.h"
#include "engine/ChallengeMail.h"
#include "engine/DataFolderLock.h"
#include "engine/ProgramData.h"
#include "storage/MailAccounts.h"

namespace {

const QString kDryRun = QStringLiteral("dry-run");
const QString kListQuarantine = QStringLiteral("list-quarantine");
const QString kRestore = QStringLiteral("restore");

} // namespace

TCheckCommandLine::TCheckCommandLine()
    : m_line(QStringLiteral("siftgate-check"),
             QStringLiteral("[--data-dir DIR] [--dry-run | --list-quarantine | --restore ID...]"),
             QStringLiteral("Checks every Sift-Gate mail account once, without a desktop; or lists the kept "
                            "removed messages, or restores some of them."))
{
    m_line.AddDataDirOption();
    QCommandLineParser& parser = m_line.Parser();
    parser.addOption(QCommandLineOption(
        kDryRun, QStringLiteral("Change nothing on the servers or on disk; print one tab-separated line per "
                                "waiting message: number, verdict, size, sender, date, subject.")));
    parser.addOption(QCommandLineOption(
        kListQuarantine, QStringLiteral("Print one tab-separated line per kept removed message: id, date, "
                                        "sender, subject. Works while the tray program runs.")));
    parser.addOption(QCommandLineOption(
        kRestore, QStringLiteral("Send the kept messages with the ids given to their account's own address "
                                 "and approve their senders.")));
    m_line.AddArgument(QStringLiteral("ID"),
                       QStringLiteral("A kept message's id as --list-quarantine prints "
                                      "it (with --restore only)."),
                       QStringLiteral("[ID...]"));
}

TCommandLine::Outcome TCheckCommandLine::Parse(const QStringList& arguments)
{
    const TCommandLine::Outcome outcome = m_line.Parse(arguments);
    if (outcome != TCommandLine::Outcome::Run)
        return outcome;
    m_options.dataDir = m_line.DataDir();
    m_options.dryRun = m_line.IsSet(kDryRun);
    m_options.listQuarantine = m_line.IsSet(kListQuarantine);
    m_options.restoreIds = m_line.Positional();
    const bool restore = m_line.IsSet(kRestore);
    if (restore && m_options.restoreIds.isEmpty())
        return m_line.Reject(QStringLiteral("--restore needs the id of at least one kept message."));
    if (!restore && !m_options.restoreIds.isEmpty())
        return m_line.Reject(
            QStringLiteral("Unexpected argument '%1'.").arg(m_options.restoreIds.constFirst()));
    if (m_options.restoreIds.contains(QString()))
        return m_line.Reject(QStringLiteral("An empty id names no kept message."));
    // One thing at a time: a check, a dry run, the list or a restore.
    if (int(m_options.dryRun) + int(m_options.listQuarantine) + int(restore) > 1)
        return m_line.Reject(
            QStringLiteral("--dry-run, --list-quarantine and --restore exclude each other."));
    return outcome;
}

std::optional<TCheckOptions> ParseCheckArguments(const QStringList& arguments)
{
    TCheckCommandLine commandLine;
    if (commandLine.Parse(arguments) != TCommandLine::Outcome::Run)
        return std::nullopt;
    return commandLine.Options();
}

QString VerdictLine(const TMessageVerdict& verdict)
{
    const TMailItem& item = verdict.item;
    const QStringList fields{QString::number(verdict.number),
                             MailKindName(item.Kind),
                             QString::number(item.Size),
                             OneLine(item.FromAddress()),
                             DaysToDateTime(item.DateTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             OneLine(item.Subject())};
    return fields.join(QLatin1Char('\t'));
}

int RunHeadlessCheck(const TCheckOptions& options, QTextStream& out, QTextStream& err)
{
    if (!options.dataDir.isEmpty())
        SetDataFolder(options.dataDir);
    TDataFolderLock lock;
    if (!lock.TryLock()) {
        if (lock.HeldByAnother())
            err << kAlreadyRunningText << Qt::endl;
        else // a folder that does not exist or cannot be written: telling of another process would mislead
            err << "Cannot use the data folder " << DataFolder() << Qt::endl;
        return kCheckUsage;
    }
    TProgramData data({}, [&err](const QString& message) { err << message << Qt::endl; });
    // A check on partly read lists could delete mail the user approved: nothing is touched then.
    if (!data.LoadAll())
        return kCheckFailed;
    if (data.MailAccounts().Count() == 0) {
        // Not a failure, but someone running this by hand should learn why nothing happened.
        err << "No mail account is set up in " << DataFolder() << "; there is nothing to check." << Qt::endl;
        return kCheckSucceeded;
    }
    TMailCheck& items = data.MailCheck();
    items.SetDryRun(options.dryRun);
    items.SetNetworkTimeout(options.networkTimeoutMs);
    // A challenge that could not be sent leaves its message on the server, yet the account succeeds: a cron
    // job must still notice, so the run fails and the reason goes to stderr.
    bool challengesSent = true;
    items.SetVerdictObserver([&](const TMessageVerdict& verdict) {
        // Buffered, and written out at the end of each account: a line per message cost a write each.
        if (options.dryRun)
            out << VerdictLine(verdict) << '\n';
        if (verdict.result == TMessageOutcome::ChallengeFailed) {
            challengesSent = false;
            err << "The challenge to " << verdict.item.FromAddress()
                << " could not be sent: " << items.Mailer().LastFailure() << Qt::endl;
        }
    });
    items.SetAccountObserver([&out](const TMailAccount&) { out.flush(); });
    bool succeeded = items.CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true);
    out.flush();
    // One line per failed account, the account and then the reason, so a cron mail or the journal tells a
    // mistyped password from a dead server.
    for (int i = 0; i < data.MailAccounts().Count(); ++i) {
        const TMailAccount& account = data.MailAccounts().Items(i);
        if (!account.LastFailure().isEmpty())
            err << "The check of " << account.MailAddress() << " failed: " << OneLine(account.LastFailure())
                << Qt::endl;
    }
    succeeded = succeeded && challengesSent;
    // Saved whatever the outcome: codes sent by an account that succeeded must not be forgotten. A save that
    // failed has lost codes or the records of deleted messages, so the run did not succeed either.
    const bool saved = options.dryRun || data.SaveAll();
    return succeeded && saved ? kCheckSucceeded : kCheckFailed;
}
