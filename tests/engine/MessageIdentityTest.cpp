// The duplicate look-ups by hash give exactly the answers of a search through the whole list: the identity's
// hash agrees with the case-insensitive comparison, and the counts of the log, the item list and the
// selection follow every change, also a log loaded from a file and records the user deleted.
#include "engine/MessageIdentity.h"
#include "engine/DeletedMailLog.h"
#include "engine/MailItemList.h"

#include "storage/SecretIniFile.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <map>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The rule as a search states it: each of the four texts trimmed and equal ignoring case.
bool SameText(const QString& a, const QString& b)
{
    // The reference the hashed look-ups are checked against: trim blanks from both texts, then
    // compare them ignoring case.
    return TrimBlanks(a).compare(TrimBlanks(b), Qt::CaseInsensitive) == 0;
}

TEST(MessageIdentity, TheHashAgreesWithTheComparisonIgnoringCase)
{
    // Letters whose upper, lower and folded forms differ or expand, characters outside the basic
    // plane, lone surrogates, and empty or blank texts. Each of these must hash alike whenever
    // SameText calls two of them equal.
    const QStringList texts{
        "Ann",
        "ANN",
        " ann\t",
        "ß",
        "ẞ",
        "SS",
        "ss",
        "Σ",
        "σ",
        "ς",
        "K",
        "\u212A",
        "k",
        "İ",
        "i",
        "I",
        "ı",
        "\U00010400",
        "\U00010428",
        QString(QChar(0xD801)),
        QString(QChar(0xDC00)),
        "ǅ",
        "Ǆ",
        "ǆ",
        "ﬀ",
        "FF",
        "\u2126",
        "ω",
        "Ω",
        "Straße",
        "STRASSE",
        "",
        " ",
        "\U0001E900x",
        "\U0001E922X",
    };
    // Every ordered pair, the text compared with itself included: 35 × 35 = 1225 checks.
    for (const QString& a : texts) {
        for (const QString& b : texts) {
            const bool same = SameText(a, b);
            const std::string pair = (a + " / " + b).toStdString();
            EXPECT_EQ(TCaselessText(TrimBlanks(a)) == TCaselessText(TrimBlanks(b)), same) << pair;
            const TMessageIdentity left(a, "n", "s", "t");
            // The other three fields differ only in case and blanks, so the first text alone
            // decides whether the identities are equal.
            const TMessageIdentity right(b, " N", "S ", "T");
            EXPECT_EQ(left == right, same) << pair;
            // The hashes must agree only for equal texts, since texts that differ may still share
            // a hash.
            if (same) {
                EXPECT_EQ(TCaselessText(TrimBlanks(a)).Hash(), TCaselessText(TrimBlanks(b)).Hash()) << pair;
                EXPECT_EQ(qHash(left), qHash(right)) << pair;
            }
        }
    }
    // The same four texts in another order must not compare equal.
    EXPECT_FALSE(TMessageIdentity("a", "b", "c", "d") == TMessageIdentity("a", "b", "d", "c"))
        << "each text is compared with its own field";
}

// The table behind the indexes, with hashes drawn from a handful of values, so that most records share a
// hash with others, probes wrap around the end, and removals move records back: every look-up answers as a
// plain multimap does, and a record is told from the others of its hash by the comparison alone.
TEST(RecordTable, RecordsOfEqualHashAreToldApartByTheComparisonThroughAnyChanges)
{
    // A fixed seed, so a failing round can be repeated.
    QRandomGenerator random(7);
    std::vector<int> records(300);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = int(i);
    std::multimap<std::size_t, const int*> expected;
    TRecordTable table;
    const auto find = [&](std::size_t hash, int wanted) {
        return table.Find(hash, [&](const void* r) { return *static_cast<const int*>(r) == wanted; });
    };
    for (int round = 0; round < 4000; ++round) {
        const int* record = &records[std::size_t(random.bounded(int(records.size())))];
        // One of six hashes, 0 among them, so almost every record collides with others.
        const std::size_t hash = std::size_t(random.bounded(6)) * 0x9e3779b97f4a7c15ull;
        bool present = false;
        for (const auto& [h, r] : expected)
            present = present || r == record;
        // An absent record is inserted two times in three, and a present record is always removed.
        // Because of that presence check, expected never holds a record twice.
        if (!present && random.bounded(3) != 0) {
            table.Insert(hash, record);
            expected.emplace(hash, record);
        } else if (present) {
            const auto at = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& entry) { return entry.second == record; });
            // Every fourth removal names another hash than the record went in with (its texts changed).
            table.Remove(round % 4 == 0 ? hash + 1 : at->first, record);
            expected.erase(at);
        }
        // A Clear about every 1000 rounds, once the table is full of records.
        if (round % 500 == 499 && random.bounded(2) == 0) {
            table.Clear();
            expected.clear();
        }
        // The count is checked after every change, removals that named the wrong hash included.
        ASSERT_EQ(table.Count(), expected.size());
        for (int probe = 0; probe < 8; ++probe) {
            const int wanted = random.bounded(int(records.size()));
            const std::size_t hash = std::size_t(random.bounded(6)) * 0x9e3779b97f4a7c15ull;
            // Records are unique in expected, so at most one entry matches and should is that
            // entry or null.
            const int* should = nullptr;
            for (const auto& [h, r] : expected)
                if (h == hash && *r == wanted)
                    should = r;
            ASSERT_EQ(find(hash, wanted), should) << "round " << round;
        }
    }
}

// Identities drawn from a small pool (written with other case and blanks), so that lists hold many equal
// records and senders.
struct TPool
{
    // A fixed seed, so the 600 rounds below are the same on every run.
    QRandomGenerator random{20261213};

    QString Pick(const QStringList& choices)
    {
        QString text = choices.at(random.bounded(int(choices.size())));
        // One pick in three is upper-cased and one in four is wrapped in a blank and a tab, so
        // equal records are rarely written the same way.
        if (random.bounded(3) == 0)
            text = text.toUpper();
        if (random.bounded(4) == 0)
            text = u' ' + text + u'\t';
        return text;
    }
    QString Sender() { return Pick({"a@x.org", "b@x.org", "c@y.net", "Σa@x.org", "d@sub.x.org"}); }
    QString Name() { return Pick({"", "Ann", "ann lee", "ẞig"}); }
    QString Subject() { return Pick({"", "hi", "Straße", "offer"}); }
    QString Recipient() { return Pick({"me@h.org", "you@h.org"}); }
};

struct TProbe
{
    QString from, name, subject, to;
};

// A linear scan that returns the first matching index, the answer FindEntry must give.
int SearchLog(const TDeletedMailLog& log, const TProbe& p)
{
    for (int i = 0; i < log.Count(); ++i) {
        const TDeletedMailRecord& r = log.Items(i);
        if (SameText(r.FromAddress(), p.from) && SameText(r.FromName(), p.name) &&
            SameText(r.Subject(), p.subject) && SameText(r.ToAddress(), p.to))
            return i;
    }
    return -1;
}

// The same scan over the item list, which FindItem must match.
int SearchList(const TMailItemList& list, const TProbe& p)
{
    for (int i = 0; i < list.Count(); ++i) {
        const TMailItem& r = list.Item(i);
        if (SameText(r.FromAddress(), p.from) && SameText(r.FromName(), p.name) &&
            SameText(r.Subject(), p.subject) && SameText(r.ToAddress(), p.to))
            return i;
    }
    return -1;
}

std::unique_ptr<TMailItem> ItemOf(const TProbe& p)
{
    auto item = std::make_unique<TMailItem>();
    item->SetFromAddress(p.from);
    item->SetFromName(p.name);
    item->SetSubject(p.subject);
    item->SetToAddress(p.to);
    return item;
}

class MessageIdentityLists : public ::testing::Test
{
protected:
    // A fixed clock, so the dates given to items and log records, and those saved and loaded, are
    // the same on every run. TearDown gives the real clock back.
    void SetUp() override { SetNowForTesting(EncodeDate(2026, 6, 15) + 0.5); }
    void TearDown() override { SetNowForTesting(std::nullopt); }

    TProbe Probe() { return {m_pool.Sender(), m_pool.Name(), m_pool.Subject(), m_pool.Recipient()}; }

    bool SearchLogSender(const QString& address) const
    {
        for (int i = 0; i < m_log.Count(); ++i)
            if (SameText(m_log.Items(i).FromAddress(), address))
                return true;
        return false;
    }

    // Every look-up of the lists answers as the search does.
    void ExpectLookUpsAsSearched(const char* step)
    {
        // After every step, 40 fresh probes are checked against all four look-ups.
        for (int i = 0; i < 40; ++i) {
            const TProbe p = Probe();
            ASSERT_EQ(m_log.FindEntry(p.from, p.name, p.subject, p.to), SearchLog(m_log, p)) << step;
            ASSERT_EQ(m_list.FindItem(p.from, p.name, p.subject, p.to), SearchList(m_list, p)) << step;
            const auto item = ItemOf(p);
            // An item is a duplicate when a search finds it in either the list or the log.
            ASSERT_EQ(m_list.IsDuplicate(*item, &m_log),
                      SearchList(m_list, p) >= 0 || SearchLog(m_log, p) >= 0)
                << step;
            bool selected = false;
            // The selection must recognise exactly the items handed to it, compared with
            // SameMessage.
            for (const TMailItem& s : m_selected)
                selected = selected || s.SameMessage(*item);
            ASSERT_EQ(m_selection.Contains(*item), selected) << step;
        }
    }

    TPool m_pool;
    TDeletedMailLog m_log;
    TMailItemList m_list;
    TPendingRemovals m_selection;
    // Copies taken before DeleteAt, because the item leaves the list.
    std::vector<TMailItem> m_selected; // what the selection was given
    QTemporaryDir m_dir;
};

TEST_F(MessageIdentityLists, EveryChangeKeepsTheLookUpsEqualToASearch)
{
    const TDateTime today = Now();
    for (int round = 0; round < 600; ++round) {
        const TProbe p = Probe();
        // Choices 0 to 4 add an item, five in fourteen, so the lists keep growing. Choice 0 passes
        // no log, so an item can be in the list without a log record.
        const int choice = m_pool.random.bounded(14);
        const char* step = "";
        if (choice <= 4) {
            step = "add to the log and the list";
            auto item = ItemOf(p);
            item->DateTime = today;
            m_list.AddItem(item, choice == 0 ? nullptr : &m_log);
        } else if (choice == 5) {
            step = "log record only";
            m_log.AddEntry(p.from, p.name, false, 0, 1, today, p.subject, p.to);
        } else if (choice == 6 && m_log.Count() > 0) {
            step = "log record deleted by the user";
            m_log.Delete(m_pool.random.bounded(m_log.Count()));
        } else if (choice == 7 && m_list.Count() > 0) {
            step = "entry deleted into the selection";
            const int index = m_pool.random.bounded(m_list.Count());
            m_selected.push_back(m_list.Item(index));
            m_list.DeleteAt(index, &m_selection);
        } else if (choice == 8) {
            step = "sender removed";
            // RemoveSender returns whether any log record came from that sender.
            const bool expected = SearchLogSender(p.from);
            ASSERT_EQ(m_log.RemoveSender(p.from), expected);
            m_list.RemoveSender(p.from);
        } else if (choice == 9 && round % 5 == 0) {
            step = "domain removed";
            // The log and the list are given the domain in different case.
            m_log.RemoveDomain(QStringLiteral("x.org"));
            m_list.RemoveDomain(QStringLiteral("X.org"));
        } else if (choice == 10 && m_log.Count() > 0) {
            step = "records inserted and taken out";
            auto record = m_log.Extract(m_pool.random.bounded(m_log.Count()));
            // After Extract the log is one shorter, so bounded(Count() + 1) picks any position
            // from the front to the end.
            m_log.Insert(m_pool.random.bounded(m_log.Count() + 1), std::move(record));
        } else if (choice == 11 && m_log.Count() > 0) {
            step = "a record deleted past the log's own functions";
            // Through the base class the log's own Delete is bypassed, and its indexes must still
            // follow.
            static_cast<TRecordList&>(m_log).Delete(m_pool.random.bounded(m_log.Count()));
        } else if (choice == 12 && round % 7 == 0) {
            step = "log saved and loaded from its file, list reloaded";
            const QString path = m_dir.filePath(QStringLiteral("log%1.sif").arg(round));
            {
                TSecretIniFile file(path);
                m_log.SaveToIni(file);
                file.UpdateFile();
            }
            TSecretIniFile file(path);
            m_log.LoadFromIni(file);
            // Reloading rebuilds the list from the log, so the list's indexes are rebuilt too.
            m_list.LoadFromLog(m_log);
        } else if (choice == 13 && round % 50 == 0) {
            step = "all cleared";
            // The selection is emptied by hand afterwards, so it and m_selected stay equal.
            m_list.ClearAll(&m_selection);
            m_log.Clear();
            m_selection.Clear();
            m_selected.clear();
        }
        ExpectLookUpsAsSearched(step);
    }
    // Guards against rounds that only removed, which would leave the look-ups checked on nearly
    // empty lists.
    EXPECT_GT(m_log.Count(), 10) << "the lists did grow";
}

} // namespace
