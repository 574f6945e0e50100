#include "HeadlessQuarantine.h"

#include "HeadlessCheck.h"
#include "ReportFields.h"

#include "common/DataFolder.h"
#include "engine/DataFolderLock.h"
#include "engine/LogOperations.h"
#include "engine/ProgramData.h"
#include "engine/Quarantine.h"

#include <QFileInfo>
#include <QHash>

#include <optional>

namespace {

// The data folder held as the check holds it, and its files read; an exit code when that failed.
std::optional<int> OpenDataFolder(TDataFolderLock& lock, TProgramData& data, QTextStream& err)
{
    if (!lock.TryLock()) {
        if (lock.HeldByAnother())
            err << kAlreadyRunningText << Qt::endl;
        else
            err << "Cannot use the data folder " << DataFolder() << Qt::endl;
        return kCheckUsage;
    }
    if (!data.LoadAll())
        return kCheckFailed;
    return std::nullopt;
}

// The records whose kept file is there, by the file's name.
QHash<QString, int> KeptRecords(TProgramData& data)
{
    QHash<QString, int> kept;
    const TDeletedMailLog& log = data.DeletedMailLog();
    for (int i = 0; i < log.Count(); ++i) {
        const QString& name = log.Items(i).QuarantineFile;
        if (!data.MailCheck().Quarantine().FilePath(name).isEmpty())
            kept.insert(name, i);
    }
    return kept;
}

} // namespace

int RunListQuarantine(const TCheckOptions& options, QTextStream& out, QTextStream& err)
{
    if (!options.dataDir.isEmpty())
        SetDataFolder(options.dataDir);
    // Only reading, so no lock: the list works while the tray program runs. Every data file is replaced
    // whole by a rename, so each one read is either the old or the new version, never a mix.
    if (!QFileInfo(DataFolder()).isDir()) {
        err << "Cannot use the data folder " << DataFolder() << Qt::endl;
        return kCheckUsage;
    }
    TProgramData data({}, [&err](const QString& message) { err << message << Qt::endl; });
    if (!data.LoadAll())
        return kCheckFailed;
    const TDeletedMailLog& log = data.DeletedMailLog();
    for (int i = 0; i < log.Count(); ++i) {
        const TDeletedMailRecord& record = log.Items(i);
        if (data.MailCheck().Quarantine().FilePath(record.QuarantineFile).isEmpty())
            continue;
        out << QStringList{record.QuarantineFile,
                           DaysToDateTime(record.DateTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           OneLine(record.FromAddress()), OneLine(record.Subject())}
                   .join(u'\t')
            << '\n';
    }
    out.flush();
    return kCheckSucceeded;
}

int RunRestore(const TCheckOptions& options, QTextStream& err)
{
    if (!options.dataDir.isEmpty())
        SetDataFolder(options.dataDir);
    const QStringList& ids = options.restoreIds;
    TDataFolderLock lock;
    TProgramData data({}, [&err](const QString& message) { err << message << Qt::endl; });
    if (const std::optional<int> failed = OpenDataFolder(lock, data, err))
        return *failed;
    // Every id is checked first: a typing error restores nothing rather than a part.
    const QHash<QString, int> kept = KeptRecords(data);
    bool unknown = false;
    for (const QString& id : ids) {
        if (!kept.contains(id)) {
            err << "No kept message has the id " << id << Qt::endl;
            unknown = true;
        }
    }
    if (unknown)
        return kCheckUsage;
    QStringList distinct = ids;
    distinct.removeDuplicates();
    const QStringList failures = TLogOperations(data).Restore(distinct);
    for (const QString& failure : failures)
        err << failure << Qt::endl;
    // Saved whatever the outcome: the records of restored messages are gone and their senders approved.
    const bool saved = data.SaveAll();
    return failures.isEmpty() && saved ? kCheckSucceeded : kCheckFailed;
}
