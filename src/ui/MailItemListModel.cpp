/*
 * Shows the item list's sorted view as a four-column Qt table and converts between column numbers
 * and sort keys. Reset binds a list and fixes the row count, and data fetches each row on demand
 * through Entry. Freeze copies the rows shown now, so painting reads only that copy. Thaw returns
 * to the live list and asks the view to repaint every cell. The date format is taken from the
 * system locale at construction and again on each Reset.
 */
#include "ui/MailItemListModel.h"

#include "ui/SizeText.h"

#include <QLocale>
#include <QRegularExpression>

// Any number outside the four columns falls through the switch to the date key.
TMailSortColumn SortKeyOfColumn(int column)
{
    switch (TMailColumn(column)) {
    case TMailColumn::ArrivedOn:
        return TMailSortColumn::DateTime;
    case TMailColumn::From:
        return TMailSortColumn::FromAddress;
    case TMailColumn::Subject:
        return TMailSortColumn::Subject;
    case TMailColumn::Size:
        return TMailSortColumn::Size;
    }
    return TMailSortColumn::DateTime;
}

// Inverse by search. Size, for example, returns 3. Because each column maps to a distinct key, the
// first match is the only one.
int ColumnOfSortKey(TMailSortColumn key)
{
    for (int column = 0; column < kMailColumnCount; ++column)
        if (SortKeyOfColumn(column) == key)
            return column;
    return -1;
}

QString EntryDateTimeFormat()
{
    const QLocale locale = QLocale::system();
    // Qt's long time format names the time zone in most locales; the list shows the time alone.
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Removes the time-zone field (one or more "t", with optional parentheses and any whitespace
    // before it). For example, "HH:mm:ss t" becomes "HH:mm:ss".
    time.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time.trimmed();
}

QString EntryDateTimeText(TDateTime value)
{
    // Builds the format on every call; the model instead caches it in m_dateFormat.
    return QLocale::system().toString(DaysToDateTime(value), EntryDateTimeFormat());
}

TMailItemListModel::TMailItemListModel(QObject* parent)
    : QAbstractTableModel(parent), m_dateFormat(EntryDateTimeFormat())
{
}

void TMailItemListModel::Reset(TMailItemList* list)
{
    beginResetModel();
    // A Reset also ends a freeze, so the new list is read directly.
    m_frozen = false;
    m_frozenRows.clear();
    m_list = list;
    m_rows = list ? list->Count() : 0;
    if (m_rows > 0)
        list->ViewItem(0); // sorts a dirty view once here rather than inside the first paint
    // Taken again here so that a change of the system locale reaches the list at the next refresh.
    m_dateFormat = EntryDateTimeFormat();
    endResetModel();
}

void TMailItemListModel::Freeze()
{
    // A second Freeze keeps the first copy.
    if (m_frozen)
        return;
    std::vector<TMailItem> rows;
    // The smaller count guards against a list that shrank since the reset. Rows past the copy then
    // come out of Entry as null and stay blank.
    const int count = m_list ? std::min(m_rows, m_list->Count()) : 0;
    rows.reserve(std::size_t(count));
    for (int row = 0; row < count; ++row)
        rows.push_back(m_list->ViewItem(row));
    // The row count stays: the view keeps its selection and scroll position.
    m_frozenRows = std::move(rows);
    m_frozen = true;
}

void TMailItemListModel::Thaw()
{
    if (!m_frozen)
        return;
    m_frozen = false;
    m_frozenRows.clear();
    // One dataChanged signal over the whole rectangle repaints every cell. With zero rows nothing
    // is emitted, because index(-1, …) would be invalid.
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, kMailColumnCount - 1));
}

int TMailItemListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TMailItemListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kMailColumnCount;
}

const TMailItem* TMailItemListModel::Entry(int row) const
{
    if (m_frozen)
        return row >= 0 && row < int(m_frozenRows.size()) ? &m_frozenRows[std::size_t(row)] : nullptr;
    // The engine may have removed entries since the last refresh.
    if (!m_list || row < 0 || row >= m_rows || row >= m_list->Count())
        return nullptr;
    return &m_list->ViewItem(row);
}

QVariant TMailItemListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Alignment is answered before the entry lookup, so it holds even for rows that no longer
    // exist.
    if (role == Qt::TextAlignmentRole && TMailColumn(index.column()) == TMailColumn::Size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // Only the Subject column has a tool tip, and it repeats the full subject text.
    const bool toolTip = role == Qt::ToolTipRole && TMailColumn(index.column()) == TMailColumn::Subject;
    if (role != Qt::DisplayRole && !toolTip)
        return {};
    const TMailItem* entry = Entry(index.row());
    if (!entry)
        return {};
    switch (TMailColumn(index.column())) {
    case TMailColumn::ArrivedOn:
        // Uses the cached format rather than EntryDateTimeText, which would rebuild the format for
        // every cell painted.
        return QLocale::system().toString(DaysToDateTime(entry->DateTime), m_dateFormat);
    case TMailColumn::From:
        return entry->FromAddress();
    case TMailColumn::Subject:
        return entry->Subject();
    case TMailColumn::Size:
        return SizeText(entry->Size);
    }
    return {};
}

QVariant TMailItemListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and roles other than display go to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (TMailColumn(section)) {
    case TMailColumn::ArrivedOn:
        return QStringLiteral("Arrived on");
    case TMailColumn::From:
        return QStringLiteral("From");
    case TMailColumn::Subject:
        return QStringLiteral("Subject");
    case TMailColumn::Size:
        return QStringLiteral("Size");
    }
    return {};
}

Qt::ItemFlags TMailItemListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows can be selected but never edited, and have no children.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
