#include "engine/ControlCodes.h"

#include "common/DataFolder.h"
#include "storage/RecordList.h"
#include "storage/SecretIniFile.h"

#include <QSet>
#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A function, not a global: the date helpers may not be initialised yet when globals are.
TDateTime Today()
{
    return EncodeDate(2026, 6, 15) + 0.5;
}

class GeneratedCodes : public ::testing::Test
{
protected:
    void SetUp() override { SetNowForTesting(Today()); }
    void TearDown() override { SetNowForTesting(std::nullopt); }
};

TEST_F(GeneratedCodes, CodesAreUniformSixDigitValuesThatTheClockDoesNotDecide)
{
    // The clock stands still: codes drawn from a clock-seeded generator would all be equal.
    QSet<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int code = TControlCode().Code();
        ASSERT_GE(code, 100000);
        ASSERT_LE(code, 999998);
        seen.insert(code);
    }
    // 2,000 fair draws from 899,999 codes repeat about 2.2 codes on average; 20 repeats would happen about
    // once in 10^12 runs (10 repeats, the old bound, about once in 8,000 runs: it did fail once).
    EXPECT_GT(seen.size(), 1980);
}

TEST_F(GeneratedCodes, CodesSpreadEvenlyOverTheWholeRange)
{
    // Nine bands of 100,000 codes each (the leading digit); 1,000 draws per band are expected, and a
    // generator confined to part of the range, or leaning to one end, leaves a band far off.
    int bands[10] = {};
    for (int i = 0; i < 9000; ++i)
        ++bands[NewSecurityCode() / 100000];
    EXPECT_EQ(bands[0], 0);
    for (int digit = 1; digit <= 9; ++digit) {
        EXPECT_GT(bands[digit], 800) << "codes " << digit << "00000..";
        EXPECT_LT(bands[digit], 1200) << "codes " << digit << "00000..";
    }
}

TEST_F(GeneratedCodes, CodeSetterKeepsOnlyValidCodesAndTheRejectedMark)
{
    TControlCode entry;
    for (int valid : {100000, 999999, -1, 543210}) {
        entry.SetCode(valid);
        EXPECT_EQ(entry.Code(), valid);
    }
    for (int invalid : {0, 99999, 1000000, -2}) {
        try {
            entry.SetCode(invalid);
            ADD_FAILURE() << invalid << " was accepted";
        } catch (const EInvalidSecurityCode& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid security code (%1)").arg(invalid));
        }
        EXPECT_EQ(entry.Code(), 543210);
    }
}

TEST_F(GeneratedCodes, DateOnlyMovesForward)
{
    TControlCode entry; // issued at Today()
    entry.SetDateTime(Today() + 1);
    EXPECT_EQ(entry.DateTime(), Today() + 1);
    entry.SetDateTime(Today() - 5); // earlier: the current time is stored instead
    EXPECT_EQ(entry.DateTime(), Today());
}

TEST_F(GeneratedCodes, IssueReusesTheSendersCodeAndRefreshesItsTime)
{
    TControlCodes codes;
    bool created = false;
    const int first = codes.IssueCode(QStringLiteral("  Anna@Example.ORG "), &created).Code();
    EXPECT_TRUE(created);
    EXPECT_EQ(codes.Item(0).Address(), QStringLiteral("anna@example.org"));
    SetNowForTesting(Today() + 2);
    TControlCode& again = codes.IssueCode(QStringLiteral("ANNA@example.org"), &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.Code(), first);
    EXPECT_EQ(again.DateTime(), Today() + 2);
    EXPECT_EQ(codes.Count(), 1);
    EXPECT_EQ(codes.FindCode(QStringLiteral("anna@example.org")), first);
    EXPECT_EQ(codes.FindCode(QStringLiteral("bob@example.org")), 0);
}

TEST_F(GeneratedCodes, RejectedAddressesCarryTheMarkAndCanBeRemoved)
{
    TControlCodes codes;
    codes.IssueCode(QStringLiteral("a@x.org"));
    codes.RejectAddress(QStringLiteral("spam@x.org"));
    codes.RejectAddress(QStringLiteral("a@x.org"));
    EXPECT_EQ(codes.FindCode(QStringLiteral("spam@x.org")), -1);
    EXPECT_EQ(codes.FindCode(QStringLiteral("A@X.org")), -1);
    EXPECT_TRUE(codes.RemoveCode(QStringLiteral("SPAM@x.org")));
    EXPECT_FALSE(codes.RemoveCode(QStringLiteral("spam@x.org")));
    EXPECT_EQ(codes.Count(), 1);
}

TEST_F(GeneratedCodes, ACopiedStoreKeepsEveryEntryAndItsAge)
{
    TControlCodes codes;
    codes.LoadFromValues({QStringLiteral("a@x.org|123456|%1").arg(Today() - 20, 0, 'g', 15),
                          QStringLiteral("b@x.org|-1|%1").arg(Today() - 3, 0, 'g', 15)});
    TControlCodes copy;
    copy.IssueCode(QStringLiteral("replaced@x.org"));
    copy.Assign(codes);
    ASSERT_EQ(copy.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(copy.Item(i).Address(), codes.Item(i).Address());
        EXPECT_EQ(copy.Item(i).Code(), codes.Item(i).Code());
        EXPECT_EQ(copy.Item(i).DateTime(), codes.Item(i).DateTime())
            << "a copy must expire with its original";
    }
}

TEST_F(GeneratedCodes, LoadKeepsThirtyDayEntriesAndDropsOlderOnes)
{
    TControlCodes codes;
    codes.LoadFromValues({
        QStringLiteral("fresh@x.org|123456|%1").arg(Today() - 1, 0, 'g', 15),
        QStringLiteral("thirty@x.org|234567|%1").arg(Today() - 30.9, 0, 'g', 15),
        QStringLiteral("old@x.org|345678|%1").arg(Today() - 31, 0, 'g', 15),
        QStringLiteral("rejected@x.org|-1|") +
            QString::number(Today() - 29.25).replace(QLatin1Char('.'), QLatin1Char(',')),
        QStringLiteral("expired-garbage@x.org|7|%1").arg(Today() - 40, 0, 'g', 15),
    });
    ASSERT_EQ(codes.Count(), 3);
    EXPECT_EQ(codes.FindCode(QStringLiteral("thirty@x.org")), 234567);
    EXPECT_EQ(codes.FindCode(QStringLiteral("old@x.org")), 0);
    EXPECT_EQ(codes.FindCode(QStringLiteral("rejected@x.org")), -1);
}

TEST_F(GeneratedCodes, AnAddressHoldingABarSurvivesTheRoundTrip)
{
    const QString sender = QStringLiteral("x|y@odd.org");
    TControlCodes codes;
    codes.LoadFromValues({QStringLiteral("plain@x.org|111111|%1").arg(Today(), 0, 'g', 15)});
    bool created = false;
    const int code = codes.IssueCode(sender, &created).Code();
    ASSERT_TRUE(created);

    TControlCodes reloaded;
    QStringList values;
    for (int i = 0; i < codes.Count(); ++i)
        values.append(codes.Item(i).ToText());
    ASSERT_NO_THROW(reloaded.LoadFromValues(values));
    EXPECT_EQ(reloaded.FindCode(sender), code);
    EXPECT_EQ(reloaded.FindCode(QStringLiteral("plain@x.org")), 111111);
}

TEST_F(GeneratedCodes, MalformedEntriesAbortTheLoad)
{
    const QString date = QString::number(Today(), 'g', 15);
    for (const QString& bad : {QStringLiteral("a@x.org|12345|") + date, QStringLiteral("a@x.org|abc|") + date,
                               QStringLiteral("a@x.org|123456|yesterday"),
                               QStringLiteral("a@x.org|123456|nan"), QStringLiteral("a@x.org")}) {
        TControlCodes codes;
        EXPECT_THROW(codes.LoadFromValues({QStringLiteral("b@x.org|111111|") + date, bad}), ESiftGate)
            << qPrintable(bad);
        EXPECT_EQ(codes.Count(), 1) << "entries read before the fault stay: " << qPrintable(bad);
    }
}

TEST_F(GeneratedCodes, ALoadThatStopsAtAMalformedEntryIsNotSavedOverTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kCodesFileName));
    const QString date = QString::number(Today(), 'g', 15);
    const QStringList lines{
        QStringLiteral("[GENERATEDCODES]"), QStringLiteral("DATA_0=a@x.org|111111|") + date,
        QStringLiteral("DATA_1=b@x.org|12|") + date, QStringLiteral("DATA_2=c@x.org|-1|") + date};
    {
        TSecretIniFile file(path);
        file.SetStrings(lines);
        file.UpdateFile();
    }
    TControlCodes codes;
    {
        TSecretIniFile file(path);
        EXPECT_THROW(codes.LoadFromIni(file), EInvalidSecurityCode);
        EXPECT_EQ(codes.Count(), 1);
        TControlCodes copy;
        copy.Assign(codes);
        for (const TControlCodes* store : {&codes, &copy})
            EXPECT_THROW(store->SaveToIni(file), EIncompleteList);
        file.UpdateFile();
    }
    TSecretIniFile file(path);
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("GENERATEDCODES")), lines.mid(1))
        << "the rejected address after the malformed entry is still in the file";

    codes.LoadFromValues({QStringLiteral("a@x.org|111111|") + date}); // a complete load may be saved again
    EXPECT_NO_THROW(codes.SaveToIni(file));
}

TEST_F(GeneratedCodes, SurvivesASaveAndLoadThroughTheEncipheredFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kCodesFileName));
    TControlCodes codes;
    const int code = codes.IssueCode(QStringLiteral("a@x.org")).Code();
    codes.RejectAddress(QStringLiteral("b@x.org"));
    {
        TSecretIniFile file(path);
        file.WriteString(QStringLiteral("STALE"), QStringLiteral("KEY"), QStringLiteral("gone after save"));
        codes.SaveToIni(file);
        file.UpdateFile();
    }
    TSecretIniFile file(path);
    EXPECT_EQ(file.ReadSections(), QStringList{QStringLiteral("GENERATEDCODES")});
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("GENERATEDCODES")).value(0),
              QStringLiteral("DATA_0=a@x.org|%1|%2").arg(code).arg(Today(), 0, 'g', 15));
    TControlCodes loaded;
    loaded.LoadFromIni(file);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.FindCode(QStringLiteral("a@x.org")), code);
    EXPECT_EQ(loaded.Item(0).DateTime(), Today());
    EXPECT_EQ(loaded.FindCode(QStringLiteral("b@x.org")), -1);
}

TEST(SubjectTag, IdentifierFromTheFirstTenCharacters)
{
    const QString pad = QStringLiteral("Q7HMTW4PXN");
    EXPECT_EQ(SubjectTagId(QString()), pad);
    EXPECT_EQ(SubjectTagId(QStringLiteral("@.-_@.-_@.-_")), pad);
    const QString shortId = SubjectTagId(QStringLiteral("ab@c"));
    EXPECT_EQ(shortId.mid(2, 1), pad.mid(2, 1)); // "@" keeps the pad character
    EXPECT_EQ(shortId.mid(4), pad.mid(4));       // positions past the address keep the pad
    EXPECT_NE(shortId.left(2), pad.left(2));
    EXPECT_EQ(SubjectTagId(QStringLiteral("John.Smith@one.example")),
              SubjectTagId(QStringLiteral("john.smithXYZ@other.example")));
    EXPECT_NE(SubjectTagId(QStringLiteral("john.smith@a")), SubjectTagId(QStringLiteral("john.smyth@a")));
    EXPECT_EQ(SubjectTag(QStringLiteral("a@b")),
              QStringLiteral("  - [Sift-Gate ID:%1]").arg(SubjectTagId("a@b")));
}

TEST(SubjectTag, SubstitutionIsAPermutationOfLettersAndDigits)
{
    const QString alphabet = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QSet<QChar> images;
    for (const QChar c : alphabet) {
        const QString id = SubjectTagId(QString(c));
        ASSERT_EQ(id.size(), 10);
        ASSERT_TRUE(alphabet.contains(id.at(0)));
        images.insert(id.at(0));
    }
    EXPECT_EQ(images.size(), 36);
}

} // namespace
