#include "ui/uLogEntryActions.h"

#include "engine/uMailItemList.h"
#include "engine/uclassDeletedMails.h"
#include "storage/uclassMailAccounts.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace {

// Records count as equal when the four fields agree ignoring case; case folding makes that a hash key.
QString MessageKey(const QString& fromAddress, const QString& fromName, const QString& subject,
                   const QString& toAddress)
{
    const QChar separator(0x1f);
    return fromAddress.toCaseFolded() + separator + fromName.toCaseFolded() + separator + subject.toCaseFolded()
        + separator + toAddress.toCaseFolded();
}

// The log records by message, each key with its record positions in log order.
class TLogIndex
{
public:
    explicit TLogIndex(const TDeletedMails& log)
        : m_log(log)
    {
        for (int i = 0; i < log.Count(); ++i) {
            const TDeletedMail& record = log.Items(i);
            m_positions[MessageKey(record.FromAddress(), record.FromName(), record.Subject(), record.ToAddress())]
                .push_back(i);
        }
    }

    // The first record equal to the entry that no earlier call has taken, or -1.
    int Take(const TMailItem& entry)
    {
        auto found = m_positions.find(
            MessageKey(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress()));
        if (found != m_positions.end()) {
            std::deque<int>& positions = found.value();
            while (!positions.empty()) {
                const int position = positions.front();
                positions.pop_front();
                if (m_log.Items(position).SameMessage(entry.FromAddress(), entry.FromName(), entry.Subject(),
                                                      entry.ToAddress()))
                    return position;
            }
        }
        return -1;
    }

private:
    const TDeletedMails& m_log;
    QHash<QString, std::deque<int>> m_positions;
};

} // namespace

int DeleteEntries(TMailItemList& list, TDeletedMails& log, TSelectedMails& selection,
                  const std::vector<const TMailItem*>& entries)
{
    std::unordered_map<const TMailItem*, int> listIndex;
    listIndex.reserve(std::size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        listIndex.emplace(&list.Item(i), i);

    TLogIndex logIndex(log);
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
    for (const int record : records)
        log.Delete(record);
    std::sort(items.begin(), items.end(), std::greater<>());
    for (const int item : items)
        list.DeleteAt(item, &selection);
    return int(items.size());
}

TMailAccount* ChallengeAccount(TMailAccounts& accounts, const QString& toAddress)
{
    if (accounts.Count() == 0)
        return nullptr;
    for (int i = 0; i < accounts.Count(); ++i)
        if (accounts.Items(i).MailAddress().compare(toAddress.trimmed(), Qt::CaseInsensitive) == 0)
            return &accounts.Items(i);
    return &accounts.Items(0);
}
