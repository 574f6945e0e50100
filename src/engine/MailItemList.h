// The in-memory copy of the deleted-mail log that the main window shows: the items in insertion order and a
// sorted view of them, rebuilt lazily (and not at all while an update is open).
#pragma once

#include "engine/MailItem.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TDeletedMailLog;

// Sort keys of the view.
enum class TMailSortColumn : std::uint8_t
{
    Kind = 0,
    DateTime = 1,
    FromAddress = 2,
    ToAddress = 3,
    Subject = 4,
    Size = 5,
    ReceivedTime = 6,
};

class TMailItemList
{
public:
    TMailItemList() = default;
    virtual ~TMailItemList();
    TMailItemList(const TMailItemList&) = delete;
    TMailItemList& operator=(const TMailItemList&) = delete;

    int Count() const { return int(m_items.size()); }
    TMailItem& Item(int index) const { return *m_items.at(std::size_t(index)); }
    TMailItem& ViewItem(int position); // rebuilds a dirty view first
    int IndexOfView(int position);     // index in Items of the view's item, -1 when out of range

    // Refuses (false, the caller keeps the item) an item dated before 2000. Otherwise takes it and, when a
    // log is given and the item is not yet logged, records it there.
    bool AddItem(std::unique_ptr<TMailItem>& item, TDeletedMailLog* log);
    int FindItem(const QString& fromAddress, const QString& fromName, const QString& subject,
                 const QString& toAddress) const;
    // An equal item in the list, or an equal record in the log (when given): a hash look-up in each.
    bool IsDuplicate(const TMailItem& item, const TDeletedMailLog* log) const;
    bool RemoveSender(const QString& address);
    bool RemoveDomain(const QString& domain);
    // Moves the item into the selection (when given). Sorts the view again unless an update is open.
    void DeleteAt(int index, TPendingRemovals* selection);
    void ClearAll(TPendingRemovals* selection);
    void LoadFromLog(const TDeletedMailLog& log);

    TMailSortColumn SortColumn() const { return m_sortColumn; }
    bool SortDescending() const { return m_sortDescending; }
    void SetSort(TMailSortColumn column, bool descending);
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    bool ViewDirty() const { return m_viewDirty; }
    void MarkViewDirty() { m_viewDirty = true; }

private:
    template <class Predicate> bool RemoveWhere(Predicate matches);
    void RebuildView();

    std::vector<std::unique_ptr<TMailItem>> m_items;
    // The items by identity and by sender address, kept in step with m_items.
    TMessageIndex<TMailItem> m_index;
    std::vector<TMailItem*> m_view;
    TMailSortColumn m_sortColumn = TMailSortColumn::DateTime;
    bool m_sortDescending = true;
    int m_updateCount = 0;
    bool m_viewDirty = false;
};
