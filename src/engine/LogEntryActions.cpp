#include "engine/LogEntryActions.h"

#include "engine/DeletedMailLog.h"
#include "engine/MailItemList.h"
#include "engine/Quarantine.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>

namespace {

// The log records by sender address, each address with its record positions in log order. Records and
// entries store the address lower-cased, so equal addresses are equal keys; the other three fields are
// compared record by record.
class TLogIndex
{
public:
    TLogIndex(const TDeletedMailLog& log, const std::vector<const TMailItem*>& entries) : m_log(log)
    {
        for (const TMailItem* entry : entries)
            if (entry)
                m_positions.insert(entry->FromAddress(), {});
        for (int i = 0; i < log.Count(); ++i) {
            const auto found = m_positions.find(log.Items(i).FromAddress());
            if (found != m_positions.end())
                found.value().push_back(i);
        }
    }

    // The first record equal to the entry that no earlier call has taken, or -1.
    int Take(const TMailItem& entry)
    {
        const auto found = m_positions.find(entry.FromAddress());
        if (found == m_positions.end())
            return -1;
        std::vector<int>& positions = found.value();
        for (auto position = positions.begin(); position != positions.end(); ++position) {
            if (m_log.Items(*position).SameMessage(entry.FromAddress(), entry.FromName(), entry.Subject(),
                                                   entry.ToAddress())) {
                const int taken = *position;
                positions.erase(position);
                return taken;
            }
        }
        return -1;
    }

private:
    const TDeletedMailLog& m_log;
    QHash<QString, std::vector<int>> m_positions;
};

// Removes the entries at the list indexes in one update of the list, so its view is sorted once rather than
// after every removal (1,000 rows of 100,000 took 45 s). Ascending, each index shifted by the removals
// before it: the selection receives the entries in list order.
void RemoveItems(TMailItemList& list, TPendingRemovals& selection, std::vector<int> indexes)
{
    if (indexes.empty())
        return;
    std::sort(indexes.begin(), indexes.end());
    list.BeginUpdate();
    for (std::size_t removed = 0; removed < indexes.size(); ++removed)
        list.DeleteAt(indexes[removed] - int(removed), &selection);
    list.EndUpdate();
}

} // namespace

int DeleteEntries(TMailItemList& list, TDeletedMailLog& log, TPendingRemovals& selection,
                  const std::vector<const TMailItem*>& entries, TQuarantine* quarantine)
{
    std::unordered_map<const TMailItem*, int> listIndex;
    listIndex.reserve(std::size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        listIndex.emplace(&list.Item(i), i);

    TLogIndex logIndex(log, entries);
    std::vector<int> records;
    std::vector<int> items;
    for (const TMailItem* entry : entries) {
        const auto inList = listIndex.find(entry);
        if (!entry || inList == listIndex.end())
            continue; // not (or no longer) an entry of the list
        const int record = logIndex.Take(*entry);
        if (record < 0)
            continue; // an entry without a log record stays
        records.push_back(record);
        items.push_back(inList->second);
        listIndex.erase(inList); // an entry named twice is removed once
    }

    // From the back, so the positions still to be removed stay valid.
    std::sort(records.begin(), records.end(), std::greater<>());
    for (const int record : records) {
        if (quarantine)
            quarantine->Remove(log.Items(record).QuarantineFile);
        log.Delete(record);
    }
    RemoveItems(list, selection, items);
    return int(items.size());
}

void RemoveKeptMessages(const TDeletedMailLog& log, TQuarantine& quarantine)
{
    for (int i = 0; i < log.Count(); ++i)
        quarantine.Remove(log.Items(i).QuarantineFile);
}

namespace {

// The name of the entry's kept file as its log record holds it; empty when there is no record or no file.
QString KeptName(const TDeletedMailLog& log, const TMailItem& entry)
{
    const int record =
        log.FindEntry(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    if (record < 0)
        return QString();
    const QString& name = log.Items(record).QuarantineFile;
    return name == QLatin1String(kTooLargeToKeep) ? QString() : name;
}

} // namespace

QString KeptMessagePath(const TDeletedMailLog& log, const TQuarantine& quarantine, const TMailItem& entry)
{
    const QString name = KeptName(log, entry);
    return name.isEmpty() ? QString() : quarantine.FilePath(name);
}

bool AnyKeptMessage(const TDeletedMailLog& log, const TQuarantine& quarantine,
                    const std::vector<const TMailItem*>& entries)
{
    // The file system is asked only about records that name a file, so a large selection of entries that
    // were never kept costs look-ups in memory alone.
    for (const TMailItem* entry : entries) {
        if (!entry)
            continue;
        const QString name = KeptName(log, *entry);
        if (!name.isEmpty() && !quarantine.FilePath(name).isEmpty())
            return true;
    }
    return false;
}

bool NotKeptForSize(const TDeletedMailLog& log, const TMailItem& entry)
{
    const int record =
        log.FindEntry(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    return record >= 0 && log.Items(record).QuarantineFile == QLatin1String(kTooLargeToKeep);
}
