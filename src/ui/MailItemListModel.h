// The deleted-mail log as the main window's list shows it: a table over the item list's sorted view. Rows are
// read on demand, so the model holds nothing per entry and 100,000 entries cost no more than a few.
#pragma once

#include "common/DateTime.h"
#include "engine/MailItemList.h"

#include <QAbstractTableModel>
#include <QString>

#include <vector>

// The columns of the list and the sort key each one stands for.
enum class TMailColumn
{
    ArrivedOn = 0,
    From = 1,
    Subject = 2,
    Size = 3
};
inline constexpr int kMailColumnCount = 4;
TMailSortColumn SortKeyOfColumn(int column);
int ColumnOfSortKey(TMailSortColumn key); // -1 when no column shows that key

// Date and time in the user's short date and long time format (without a time-zone name).
QString EntryDateTimeText(TDateTime value);
QString EntryDateTimeFormat();

class TMailItemListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TMailItemListModel(QObject* parent = nullptr);

    // Takes the list's current view (null: an empty list). The row count is fixed until the next reset, so
    // an entry the engine removes in between is simply not drawn until the window refreshes.
    void Reset(TMailItemList* list);
    TMailItemList* List() const { return m_list; }
    // Copies the rows shown now and draws from the copy until the next Reset: while a network job owns the
    // list, the window reads nothing of it.
    void Freeze();
    // Draws from the list again, with the row count of the last Reset (the selection stays).
    void Thaw();
    bool Frozen() const { return m_frozen; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The entry behind a row, or null when the row no longer exists in the list.
    const TMailItem* Entry(int row) const;

private:
    TMailItemList* m_list = nullptr;
    int m_rows = 0;
    bool m_frozen = false;
    std::vector<TMailItem> m_frozenRows;
    QString m_dateFormat;
};
