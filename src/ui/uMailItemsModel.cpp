/*
 * Presents a TMailItemList as a four-column table: arrival time, sender address, subject and size.
 * Reset binds the model to a list and fixes the row count, which then stays until the next Reset
 * even if the engine removes entries, so Entry checks every read against the list's current count.
 * Freeze copies the rows in view order into the model, so painting stops touching the live list.
 * Thaw drops that copy and asks the view to reread every cell. SortKeyOfColumn and ColumnOfSortKey
 * translate between columns and sort keys.
 */
#include "ui/uMailItemsModel.h"

#include "ui/uSizeText.h"

#include <QLocale>
#include <QRegularExpression>

// A column outside the enum falls through the switch and sorts by date and time.
MailSortColumn SortKeyOfColumn(int column)
{
    switch (MailColumn(column)) {
    case MailColumn::ArrivedOn:
        return MailSortColumn::DateTime;
    case MailColumn::From:
        return MailSortColumn::FromAddress;
    case MailColumn::Subject:
        return MailSortColumn::Subject;
    case MailColumn::Size:
        return MailSortColumn::Size;
    }
    return MailSortColumn::DateTime;
}

// Inverts SortKeyOfColumn by trying each column in turn; -1 when no column sorts by that key.
int ColumnOfSortKey(MailSortColumn key)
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
    time.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    // The short date, one blank, then the time with any blanks left by the removal trimmed off.
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time.trimmed();
}

QString EntryDateTimeText(TDateTime value)
{
    return QLocale::system().toString(DaysToDateTime(value), EntryDateTimeFormat());
}

// The format is read from the system locale here and on each Reset, not once for every painted
// cell.
TMailItemsModel::TMailItemsModel(QObject* parent)
    : QAbstractTableModel(parent), m_dateFormat(EntryDateTimeFormat())
{
}

void TMailItemsModel::Reset(TMailItemList* list)
{
    beginResetModel();
    m_frozen = false;
    m_frozenRows.clear();
    m_list = list;
    // A null list gives an empty table.
    m_rows = list ? list->Count() : 0;
    if (m_rows > 0)
        list->ViewItem(0); // sorts a dirty view once here rather than inside the first paint
    m_dateFormat = EntryDateTimeFormat();
    endResetModel();
}

void TMailItemsModel::Freeze()
{
    // Freezing twice keeps the first snapshot.
    if (m_frozen)
        return;
    std::vector<TMailItem> rows;
    // Copies no more entries than the view shows and the list still holds; rows beyond that come
    // back from Entry as null and paint empty.
    const int count = m_list ? std::min(m_rows, m_list->Count()) : 0;
    rows.reserve(std::size_t(count));
    for (int row = 0; row < count; ++row)
        rows.push_back(m_list->ViewItem(row));
    // The row count stays: the view keeps its selection and scroll position.
    m_frozenRows = std::move(rows);
    m_frozen = true;
}

void TMailItemsModel::Thaw()
{
    if (!m_frozen)
        return;
    m_frozen = false;
    m_frozenRows.clear();
    // Only a non-empty model emits; the range spans every row and column, so the view rereads
    // everything from the live list.
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, kMailColumnCount - 1));
}

int TMailItemsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TMailItemsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kMailColumnCount;
}

const TMailItem* TMailItemsModel::Entry(int row) const
{
    // While frozen, rows come from the snapshot by position, and the live list is not read.
    if (m_frozen)
        return row >= 0 && row < int(m_frozenRows.size()) ? &m_frozenRows[std::size_t(row)] : nullptr;
    // The engine may have removed entries since the last refresh.
    if (!m_list || row < 0 || row >= m_rows || row >= m_list->Count())
        return nullptr;
    return &m_list->ViewItem(row);
}

QVariant TMailItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Size cells are right-aligned; every other alignment query gets no value.
    if (role == Qt::TextAlignmentRole && MailColumn(index.column()) == MailColumn::Size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // The subject column also answers tooltip requests, with the same text it displays.
    const bool toolTip = role == Qt::ToolTipRole && MailColumn(index.column()) == MailColumn::Subject;
    if (role != Qt::DisplayRole && !toolTip)
        return {};
    const TMailItem* entry = Entry(index.row());
    if (!entry)
        return {};
    switch (MailColumn(index.column())) {
    case MailColumn::ArrivedOn:
        return QLocale::system().toString(DaysToDateTime(entry->DateTime), m_dateFormat);
    case MailColumn::From:
        return entry->FromAddress();
    case MailColumn::Subject:
        return entry->Subject();
    case MailColumn::Size:
        return SizeText(entry->Size);
    }
    return {};
}

QVariant TMailItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and roles other than display are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (MailColumn(section)) {
    case MailColumn::ArrivedOn:
        return QStringLiteral("Arrived on");
    case MailColumn::From:
        return QStringLiteral("From");
    case MailColumn::Subject:
        return QStringLiteral("Subject");
    case MailColumn::Size:
        return QStringLiteral("Size");
    }
    return {};
}

Qt::ItemFlags TMailItemsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The rows are flat and read-only: selectable, never editable, never with children.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
