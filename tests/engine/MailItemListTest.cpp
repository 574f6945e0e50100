// The item list's removals: inside an update the view is sorted once, at its end, and always matches the
// items that are left.
#include "engine/MailItemList.h"
#include "common/DateTime.h"
#include "engine/DeletedMailLog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QStringList ViewSizes(TMailItemList& list)
{
    QStringList sizes;
    for (int i = 0; i < list.Count(); ++i)
        sizes.append(QString::number(list.ViewItem(i).Size));
    return sizes;
}

TEST(MailItemList, DeletionsInsideAnUpdateSortTheViewOnceAtItsEnd)
{
    TDeletedMailLog log;
    for (const int size : {30, 10, 50, 20, 40})
        log.AddEntry(QStringLiteral("s%1@x.org").arg(size), QString(), false, 0, size, EncodeDate(2026, 1, 1),
                     QStringLiteral("subject"), QStringLiteral("me@h.org"));
    TMailItemList list;
    list.LoadFromLog(log);
    list.SetSort(TMailSortColumn::Size, false);
    ASSERT_EQ(ViewSizes(list), (QStringList{"10", "20", "30", "40", "50"}));

    TPendingRemovals selection;
    list.BeginUpdate();
    list.DeleteAt(0, &selection); // 30
    list.DeleteAt(1, &selection); // 50
    EXPECT_TRUE(list.ViewDirty()) << "no sort while the update is open";
    list.DeleteAt(7, &selection); // out of range: nothing
    list.EndUpdate();
    EXPECT_FALSE(list.ViewDirty());
    EXPECT_EQ(selection.Count(), 2);
    EXPECT_EQ(ViewSizes(list), (QStringList{"10", "20", "40"}));

    list.DeleteAt(0, nullptr); // 10, outside an update: sorted at once
    EXPECT_FALSE(list.ViewDirty());
    EXPECT_EQ(ViewSizes(list), (QStringList{"20", "40"}));
}

// Items added to a sorted view are merged in: the view is always the stable sort of all items (equal keys in
// list order), through additions, removals and changes of the sort key.
TEST(MailItemList, AddedItemsMergedIntoTheViewGiveTheOrderOfAWholeSort)
{
    TMailItemList list;
    int serial = 0;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i, ++serial) {
            auto item = std::make_unique<TMailItem>();
            item->Size = serial;                                        // tells equal items apart
            item->DateTime = EncodeDate(2026, 1, 1 + (serial * 7) % 5); // many equal dates
            item->SetFromAddress(QStringLiteral("s%1@x.org").arg((serial * 3) % 4));
            list.AddItem(item, nullptr);
        }
    };
    const auto wholeSort = [&list] {
        std::vector<int> order(std::size_t(list.Count()));
        for (int i = 0; i < list.Count(); ++i)
            order[std::size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&list](int a, int b) {
            const TMailItem& x = list.Item(a);
            const TMailItem& y = list.Item(b);
            switch (list.SortColumn()) {
            case TMailSortColumn::FromAddress: {
                const int c = x.FromAddress().compare(y.FromAddress(), Qt::CaseInsensitive);
                return list.SortDescending() ? c > 0 : c < 0;
            }
            default:
                return list.SortDescending() ? x.DateTime > y.DateTime : x.DateTime < y.DateTime;
            }
        });
        QStringList sizes;
        for (const int i : order)
            sizes.append(QString::number(list.Item(i).Size));
        return sizes;
    };
    add(7);
    EXPECT_EQ(ViewSizes(list), wholeSort());
    add(9);
    EXPECT_EQ(ViewSizes(list), wholeSort()) << "merged into the view sorted by date, newest first";
    list.SetSort(TMailSortColumn::FromAddress, false);
    add(5);
    EXPECT_EQ(ViewSizes(list), wholeSort());
    list.RemoveSender(QStringLiteral("s1@x.org"));
    add(6);
    EXPECT_EQ(ViewSizes(list), wholeSort()) << "after a removal";
    list.BeginUpdate();
    add(4);
    list.MarkViewDirty();
    list.EndUpdate();
    EXPECT_FALSE(list.ViewDirty());
    EXPECT_EQ(ViewSizes(list), wholeSort()) << "at the end of an update";
}

} // namespace
