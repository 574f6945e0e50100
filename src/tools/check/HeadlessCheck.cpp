#include "HeadlessCheck.h"
#include "ReportFields.h"

#include "common/DataFolder.h"
#include "engine/ChallengeMail.h"
#include "engine/DataFolderLock.h"
#include "engine/ProgramData.h"
#include "storage/MailAccounts.h"

std::optional<TCheckOptions> ParseCheckArguments(const QStringList& arguments)
{
    TCheckOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--dry-run")) {
            options.dryRun = true;
        } else if (argument == QLatin1String("--list-quarantine")) {
            options.listQuarantine = true;
        } else if (argument == QLatin1String("--restore")) {
            // The ids run up to the next option; at least one.
            const qsizetype first = i + 1;
            while (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--")))
                options.restoreIds << arguments.at(++i);
            if (i < first || options.restoreIds.contains(QString()))
                return std::nullopt;
        } else if (argument == QLatin1String("--data-dir") && i + 1 < arguments.size() &&
                   !arguments.at(i + 1).isEmpty()) {
            options.dataDir = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--data-dir=")) && argument.size() > 11) {
            options.dataDir = argument.mid(11);
        } else {
            return std::nullopt;
        }
    }
    // One thing at a time: a check, a dry run, the list or a restore.
    if (int(options.dryRun) + int(options.listQuarantine) + int(!options.restoreIds.isEmpty()) > 1)
        return std::nullopt;
    return options;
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
