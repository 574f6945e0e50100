// The operations on the deleted-mail log that the windows and siftgate-check share: what each takes out of
// the log, the list, the codes and the pending removals, and what it leaves.
#include "engine/LogOperations.h"

#include "common/DataFolder.h"
#include "engine/ProgramData.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// This is the recipient of every log entry that Fill adds.
const QString kMe = QStringLiteral("me@home.test");

class LogOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        Fill();
    }
    void TearDown() override { SetDataFolder(QString()); }

    // Three entries, a and c of one domain, each with a pending code.
    void Fill()
    {
        // Clearing the log and the list first lets Fill run again in the middle of a test.
        m_data.DeletedMailLog().Clear();
        // Passing nullptr means the cleared items are not collected anywhere.
        m_data.MailCheck().List().ClearAll(nullptr);
        for (const char* from : {"a@x.test", "b@y.test", "c@x.test"}) {
            // Now() - 0.1 is a few hours ago, recent enough to be loaded into the list.
            m_data.DeletedMailLog().AddEntry(QString::fromLatin1(from), QString(), false, 0, 100, Now() - 0.1,
                                             QStringLiteral("offer"), kMe);
            m_data.ControlCodes().IssueCode(QString::fromLatin1(from));
        }
        // The list is rebuilt from the log, so both hold the same three senders.
        m_data.MailCheck().List().LoadFromLog(m_data.DeletedMailLog());
    }

    QStringList LogSenders()
    {
        QStringList senders;
        for (int i = 0; i < m_data.DeletedMailLog().Count(); ++i)
            senders << m_data.DeletedMailLog().Items(i).FromAddress();
        return senders;
    }
    QStringList ListSenders()
    {
        QStringList senders;
        for (int i = 0; i < m_data.MailCheck().List().Count(); ++i)
            senders << m_data.MailCheck().List().Item(i).FromAddress();
        // Sorting makes the comparison independent of the list's order.
        senders.sort();
        return senders;
    }

    QTemporaryDir m_dir;
    TProgramData m_data;
    // This member is built from m_data, which is declared earlier and so is constructed first.
    TLogOperations m_operations{m_data};
};

TEST_F(LogOperations, ApprovingADomainTakesOutExactlyTheEntriesOfItsSenders)
{
    const struct
    {
        const char* domain;
        QStringList remaining;
    } cases[] = {
        {"x.test", {"b@y.test"}},
        {"y.test", {"a@x.test", "c@x.test"}},
        {"z.test", {"a@x.test", "b@y.test", "c@x.test"}},
    };
    for (const auto& c : cases) {
        // Refilling for each case makes every domain start from the same three entries.
        Fill();
        // Clearing the approved domains keeps the previous case's domain from also taking entries
        // out.
        m_data.ApprovedDomains().Clear();
        auto domain = std::make_unique<TApprovedDomain>(QString::fromLatin1(c.domain));
        // z.test matches no sender, so nothing is taken out, yet the call still succeeds.
        EXPECT_TRUE(m_operations.ApproveDomain(domain)) << c.domain;
        EXPECT_EQ(LogSenders(), c.remaining) << c.domain;
        EXPECT_EQ(ListSenders(), c.remaining) << c.domain;
    }
}

TEST_F(LogOperations, AdoptingEditedAddressesClearsTheTracesOfTheNewOnesOnly)
{
    m_data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("a@x.test"), QString()));
    TApprovedAddresses edited;
    edited.AddCopy(TApprovedAddress(QStringLiteral("a@x.test"), QString()));
    edited.AddCopy(TApprovedAddress(QStringLiteral("B@y.test"), QString()));
    m_operations.AdoptApprovedAddresses(edited);
    EXPECT_EQ(LogSenders(), QStringList({"a@x.test", "c@x.test"})) << "a was approved before: left alone";
    EXPECT_EQ(ListSenders(), QStringList({"a@x.test", "c@x.test"}));
    EXPECT_EQ(m_data.ControlCodes().FindCode(QStringLiteral("b@y.test")), 0) << "its code went too";
    EXPECT_GT(m_data.ControlCodes().FindCode(QStringLiteral("c@x.test")), 0);
    EXPECT_EQ(m_data.ApprovedAddresses().Count(), 2);
}

TEST_F(LogOperations, DeletedAndClearedEntriesBecomePendingRemovals)
{
    const TMailItem& b = m_data.MailCheck().List().Item(1);
    EXPECT_EQ(m_operations.DeleteEntries({&b}), 1);
    EXPECT_EQ(LogSenders(), QStringList({"a@x.test", "c@x.test"}));
    EXPECT_EQ(m_data.PendingRemovals().Count(), 1);

    m_operations.ClearLog();
    EXPECT_TRUE(LogSenders().isEmpty());
    EXPECT_TRUE(ListSenders().isEmpty());
    // The one entry already deleted plus the two that were cleared make three.
    EXPECT_EQ(m_data.PendingRemovals().Count(), 3);
}

} // namespace
