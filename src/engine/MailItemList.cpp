#include "engine/MailItemList.h"

#include "engine/DeletedMailLog.h"
#include "engine/TextRules.h"

#include <QDate>

#include <algorithm>

namespace {

constexpr int kFirstListedYear = 2000;

int YearOf(TDateTime value)
{
    return DaysToDate(value).year();
}

// Whether the item's date is one the list shows. Day numbers grow with the date, so the dates of the years
// 2000 to 9999 are one range that needs no calendar conversion (a log of a hundred thousand records asks at
// every start); anything outside it takes the conversion.
bool Listed(TDateTime value)
{
    static const TDateTime first = EncodeDate(kFirstListedYear, 1, 1);
    static const TDateTime beyond = EncodeDate(9999, 12, 31);
    if (value >= first && value < beyond)
        return true;
    return YearOf(value) >= kFirstListedYear;
}

template <class T> int Compare3(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBy(TMailSortColumn column, const TMailItem& a, const TMailItem& b)
{
    switch (column) {
    case TMailSortColumn::Kind:
        return Compare3(int(a.Kind), int(b.Kind));
    case TMailSortColumn::DateTime:
        return Compare3(a.DateTime, b.DateTime);
    case TMailSortColumn::FromAddress:
        return a.FromAddress().compare(b.FromAddress(), Qt::CaseInsensitive);
    case TMailSortColumn::ToAddress:
        return a.ToAddress().compare(b.ToAddress(), Qt::CaseInsensitive);
    case TMailSortColumn::Subject:
        return a.Subject().compare(b.Subject(), Qt::CaseInsensitive);
    case TMailSortColumn::Size:
        return Compare3(a.Size, b.Size);
    case TMailSortColumn::ReceivedTime:
        return Compare3(a.ReceivedTime, b.ReceivedTime);
    }
    return 0;
}

} // namespace

TMailItemList::~TMailItemList() = default;

TMailItem& TMailItemList::ViewItem(int position)
{
    if (m_viewDirty)
        RebuildView();
    return *m_view.at(std::size_t(position));
}

int TMailItemList::IndexOfView(int position)
{
    if (m_viewDirty)
        RebuildView();
    if (position < 0 || position >= int(m_view.size()))
        return -1;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == m_view[std::size_t(position)])
            return int(i);
    return -1;
}

bool TMailItemList::AddItem(std::unique_ptr<TMailItem>& item, TDeletedMailLog* log)
{
    if (!Listed(item->DateTime))
        return false;
    if (log && !item->Logged) {
        log->AddEntry(item->FromAddress(), item->FromName(), item->VirtualDeleted, item->Code, item->Size,
                      item->DateTime, item->Subject(), item->ToAddress(), item->NoChallenge);
        item->Logged = true;
    }
    m_index.Insert(*item);
    m_items.push_back(std::move(item));
    m_viewDirty = true;
    return true;
}

int TMailItemList::FindItem(const QString& fromAddress, const QString& fromName, const QString& subject,
                            const QString& toAddress) const
{
    const TMessageIdentity identity(fromAddress, fromName, subject, toAddress);
    if (!m_index.Find(identity))
        return -1;
    for (std::size_t i = 0; i < m_items.size(); ++i) // the first of the equal items
        if (identity.Matches(*m_items[i]))
            return int(i);
    return -1;
}

bool TMailItemList::IsDuplicate(const TMailItem& item, const TDeletedMailLog* log) const
{
    const TMessageIdentity identity = item.Identity();
    return m_index.Find(identity) || (log && log->Contains(identity));
}

template <class Predicate> bool TMailItemList::RemoveWhere(Predicate matches)
{
    bool removed = false;
    for (int i = Count() - 1; i >= 0; --i) {
        if (matches(*m_items[std::size_t(i)])) {
            m_index.Remove(*m_items[std::size_t(i)]);
            m_items.erase(m_items.begin() + i);
            removed = true;
        }
    }
    if (removed) {
        // The view may hold pointers to removed items: it must not be read before it is rebuilt.
        m_view.clear();
        m_viewDirty = true;
    }
    return removed;
}

bool TMailItemList::RemoveSender(const QString& address)
{
    const QString wanted = TrimBlanks(address);
    if (!m_index.HasSender(wanted))
        return false; // the check asks for every admitted sender: most have no entry
    return RemoveWhere(
        [&](const TMailItem& item) { return item.FromAddress().compare(wanted, Qt::CaseInsensitive) == 0; });
}

bool TMailItemList::RemoveDomain(const QString& domain)
{
    const QString wanted = TrimBlanks(domain);
    return RemoveWhere([&](const TMailItem& item) {
        return DomainOf(item.FromAddress()).compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

void TMailItemList::DeleteAt(int index, TPendingRemovals* selection)
{
    if (index < 0 || index >= Count())
        return;
    if (selection)
        selection->Add(*m_items[std::size_t(index)]);
    m_index.Remove(*m_items[std::size_t(index)]);
    m_items.erase(m_items.begin() + index);
    // The view holds a pointer to the removed item: it must not be read before it is rebuilt. Inside an
    // update it is rebuilt once, at EndUpdate, however many items go.
    m_view.clear();
    m_viewDirty = true;
    if (m_updateCount == 0)
        RebuildView();
}

void TMailItemList::ClearAll(TPendingRemovals* selection)
{
    if (selection)
        for (const auto& item : m_items)
            selection->Add(*item);
    m_view.clear();
    m_index.Clear();
    m_items.clear();
    m_viewDirty = true;
}

void TMailItemList::LoadFromLog(const TDeletedMailLog& log)
{
    BeginUpdate();
    ClearAll(nullptr);
    m_items.reserve(std::size_t(log.Count()));
    m_index.Reserve(std::size_t(log.Count()));
    for (int i = 0; i < log.Count(); ++i) {
        const TDeletedMailRecord& record = log.Items(i);
        if (!Listed(record.DateTime))
            continue;
        auto item = std::make_unique<TMailItem>(record);
        AddItem(item, nullptr);
    }
    EndUpdate();
}

void TMailItemList::SetSort(TMailSortColumn column, bool descending)
{
    m_sortColumn = column;
    m_sortDescending = descending;
    m_view.clear(); // sorted by another key: sorted again whole
    m_viewDirty = true;
}

void TMailItemList::EndUpdate()
{
    if (m_updateCount > 0)
        --m_updateCount;
    if (m_updateCount == 0 && m_viewDirty)
        RebuildView();
}

// The view holds the first items of the list, sorted (none after a removal or a new sort key); the items
// added since are sorted alone and merged in. A check adds a few items to a log of a hundred thousand: the
// merge costs a pass over the view instead of a sort of all of it. Equal items keep the list's order either
// way, since the merge takes the earlier items first.
void TMailItemList::RebuildView()
{
    m_viewDirty = false;
    m_updateCount = 0;
    if (m_view.size() > m_items.size())
        m_view.clear();
    const auto sorted = std::ptrdiff_t(m_view.size());
    m_view.reserve(m_items.size());
    for (std::size_t i = m_view.size(); i < m_items.size(); ++i)
        m_view.push_back(m_items[i].get());
    const TMailSortColumn column = m_sortColumn;
    const bool descending = m_sortDescending;
    const auto before = [column, descending](const TMailItem* a, const TMailItem* b) {
        const int order = CompareBy(column, *a, *b);
        return descending ? order > 0 : order < 0;
    };
    std::stable_sort(m_view.begin() + sorted, m_view.end(), before);
    std::inplace_merge(m_view.begin(), m_view.begin() + sorted, m_view.end(), before);
}
