// The item list's removals: inside an update the view is sorted once, at its end, and always matches the
// items that are left.
#include "common/uDateTime.h"
#include "engine/uMailItemList.h"
#include "engine/uclassDeletedMails.h"

#include "QtPrint.h"

#include <gtest/gtest.h>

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
    TDeletedMails log;
    for (const int size : {30, 10, 50, 20, 40})
        log.AddEntry(QStringLiteral("s%1@x.org").arg(size), QString(), false, 0, size, EncodeDate(2026, 1, 1),
                     QStringLiteral("subject"), QStringLiteral("me@h.org"));
    TMailItemList list;
    list.LoadFromLog(log);
    list.SetSort(MailSortColumn::Size, false);
    ASSERT_EQ(ViewSizes(list), (QStringList{"10", "20", "30", "40", "50"}));

    TSelectedMails selection;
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

} // namespace
