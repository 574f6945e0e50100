/*
 * Exercises TDeletedMailLog and TMailItemList against a fixed clock. Records are normalised when
 * added, saved as numbered DELETEDMAIL_ sections of a TSecretIniFile in a temporary directory, and
 * loaded back with records past a cut-off age dropped. Optional keys (NOCHALLENGE, QUARANTINEFILE
 * and the IMAP fields) are written only when set, so a record without them keeps the nine-key
 * older form. Further cases cover oddly numbered sections, a load that stops at a damaged section
 * and then blocks saving, case-insensitive matching, look-ups kept in step with changes made
 * through the TRecordList base, and the item list built from the log with its sorted view.
 */
#include "engine/DeletedMailLog.h"
#include "engine/MailItemList.h"

#include "storage/NumberedSections.h"
#include "storage/SecretIniFile.h"

#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A function, not a global: the date helpers may not be initialised yet when globals are.
TDateTime Today()
{
    // This is noon on a fixed day, and whole numbers move it by days. Today() - 1 is yesterday at
    // noon, young enough to load, while Today() - 40 is old enough that LoadFromIni drops it.
    return EncodeDate(2026, 6, 15) + 0.5;
}

class DeletedMails : public ::testing::Test
{
protected:
    // Every Now() the code calls returns this fixed time, so record ages do not depend on when the
    // suite runs. TearDown restores the real clock by passing std::nullopt.
    void SetUp() override { SetNowForTesting(Today()); }
    void TearDown() override { SetNowForTesting(std::nullopt); }

    // Each test works on its own file inside its own temporary directory.
    QString Path() const { return m_dir.filePath(QString::fromLatin1(kDeletedFileName)); }

    QTemporaryDir m_dir;
};

TEST_F(DeletedMails, RecordsRoundTripWithTheirKeysAndOldOnesAreDropped)
{
    TDeletedMailLog log;
    // Spaces around the address, name and subject are trimmed, and both addresses are lowered. The
    // name and subject keep their case, as the checks after loading show.
    log.AddEntry(QStringLiteral(" Ann@X.org "), QStringLiteral(" Ann Lee "), true, 123456, 2048, Today() - 1,
                 QStringLiteral(" Hello There "), QStringLiteral("Me@Home.org"));
    log.AddEntry(QStringLiteral("old@x.org"), QString(), false, 0, 1, Today() - 40, QStringLiteral("old"),
                 QStringLiteral("me@home.org"));
    {
        TSecretIniFile file(Path());
        // This section does not belong to the log, and SaveToIni must leave it in place.
        file.WriteString(QStringLiteral("OTHER"), QStringLiteral("KEEP"), QStringLiteral("1"));
        log.SaveToIni(file);
        file.UpdateFile();
    }
    TSecretIniFile file(Path());
    // The keys come back in the order SaveToIni writes them. A record with no optional data has
    // exactly these nine keys.
    EXPECT_EQ(file.ReadSection(QStringLiteral("DELETEDMAIL_0")),
              (QStringList{"FROMADDRESS", "FROMNAME", "TOADDRESS", "SUBJECT", "DATETIME", "SIZE",
                           "ANSWERTIME", "CODE", "VIRTUALDELETED"}));
    TDeletedMailLog loaded;
    loaded.LoadFromIni(file);
    ASSERT_EQ(loaded.Count(), 1) << "the 40-day-old record is dropped";
    const TDeletedMailRecord& record = loaded.Items(0);
    EXPECT_EQ(record.FromAddress(), QStringLiteral("ann@x.org"));
    EXPECT_EQ(record.FromName(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(record.Subject(), QStringLiteral("Hello There"));
    EXPECT_EQ(record.ToAddress(), QStringLiteral("me@home.org"));
    EXPECT_TRUE(record.VirtualDeleted);
    EXPECT_EQ(record.Code, 123456);
    EXPECT_EQ(record.Size, 2048);
    // DateTime is a fractional day count, so the comparison allows for a small rounding error.
    EXPECT_NEAR(record.DateTime, Today() - 1, 1e-6);

    // Saving rewrites the numbered sections from the list that was just loaded. With one record
    // left, DELETEDMAIL_1 from the earlier save is erased, while OTHER is not touched.
    loaded.SaveToIni(file); // the next save removes the dropped record from the file
    file.UpdateFile();
    TSecretIniFile again(Path());
    EXPECT_FALSE(again.SectionExists(QStringLiteral("DELETEDMAIL_1")));
    EXPECT_TRUE(again.SectionExists(QStringLiteral("OTHER")));
}

TEST_F(DeletedMails, TheReasonForNoChallengeHasItsOwnKeyOnlyWhenThereIsOne)
{
    TDeletedMailLog log;
    log.AddEntry(QStringLiteral("list@x.org"), QString(), false, 0, 1, Today(), QStringLiteral("news"),
                 QStringLiteral("me@home.org"), TNoChallengeReason::MailingList);
    log.AddEntry(QStringLiteral("plain@x.org"), QString(), false, 0, 1, Today(), QStringLiteral("hi"),
                 QStringLiteral("me@home.org"));
    {
        TSecretIniFile file(Path());
        log.SaveToIni(file);
        // A record of a newer program with a reason this one does not know.
        file.WriteString(QStringLiteral("DELETEDMAIL_2"), QStringLiteral("FROMADDRESS"),
                         QStringLiteral("n@x.org"));
        // Setting DATETIME to today keeps this hand-written record from being dropped as old.
        file.WriteFloat(QStringLiteral("DELETEDMAIL_2"), QStringLiteral("DATETIME"), Today());
        // The word LATER is unknown, so it loads as None instead of making the load fail.
        file.WriteString(QStringLiteral("DELETEDMAIL_2"), QStringLiteral("NOCHALLENGE"),
                         QStringLiteral("LATER"));
        file.UpdateFile();
    }
    TSecretIniFile file(Path());
    EXPECT_EQ(file.ReadString(QStringLiteral("DELETEDMAIL_0"), QStringLiteral("NOCHALLENGE"), QString()),
              QStringLiteral("MAILING-LIST"));
    EXPECT_EQ(file.ReadSection(QStringLiteral("DELETEDMAIL_1")).size(), 9) << "no reason: the older form";
    TDeletedMailLog loaded;
    loaded.LoadFromIni(file);
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_EQ(loaded.Items(0).NoChallenge, TNoChallengeReason::MailingList);
    EXPECT_EQ(loaded.Items(1).NoChallenge, TNoChallengeReason::None);
    EXPECT_EQ(loaded.Items(2).NoChallenge, TNoChallengeReason::None);
    TMailItemList items;
    // LoadFromLog copies each record's reason onto its item, so the list can display it.
    items.LoadFromLog(loaded);
    EXPECT_EQ(items.Item(0).NoChallenge, TNoChallengeReason::MailingList) << "the list shows it";

    // Every reason survives its stored word, and each has a text for the user.
    for (int value = 1; value <= int(TNoChallengeReason::InvalidSender); ++value) {
        // The reasons are numbered from 1 up to InvalidSender, and the cast walks every value in
        // that range.
        const auto reason = TNoChallengeReason(value);
        // The stored word is lowered before it is parsed, so parsing must not depend on its case.
        EXPECT_EQ(NoChallengeReasonFromWord(NoChallengeReasonWord(reason).toLower()), reason) << value;
        EXPECT_TRUE(NoChallengeReasonText(reason).startsWith(QStringLiteral("No challenge: "))) << value;
    }
    // None maps to an empty text, so nothing is shown for records that have no reason.
    EXPECT_TRUE(NoChallengeReasonText(TNoChallengeReason::None).isEmpty());
}

TEST_F(DeletedMails, TheKeptFileHasItsOwnKeyOnlyWhenThereIsOneAndAnOlderFileLoadsUnchanged)
{
    TDeletedMailLog log;
    for (const char* from : {"kept@x.org", "large@x.org", "plain@x.org"})
        log.AddEntry(QString::fromLatin1(from), QString(), false, 0, 1, Today(), QStringLiteral("s"),
                     QStringLiteral("me@home.org"));
    // The name of a kept file is stored under QUARANTINEFILE only when it is non-empty.
    log.Items(0).QuarantineFile = QStringLiteral("1781000000.M1P2Q3.host");
    // kTooLargeToKeep is a marker kept in the same field, and it round-trips just like a file
    // name.
    log.Items(1).QuarantineFile = QString::fromLatin1(kTooLargeToKeep);
    {
        TSecretIniFile file(Path());
        log.SaveToIni(file);
        file.UpdateFile();
    }
    TSecretIniFile file(Path());
    EXPECT_EQ(file.ReadString(QStringLiteral("DELETEDMAIL_0"), QStringLiteral("QUARANTINEFILE"), QString()),
              QStringLiteral("1781000000.M1P2Q3.host"));
    EXPECT_EQ(file.ReadSection(QStringLiteral("DELETEDMAIL_2")).size(), 9) << "nothing kept: the older form";
    TDeletedMailLog loaded;
    loaded.LoadFromIni(file);
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_EQ(loaded.Items(0).QuarantineFile, QStringLiteral("1781000000.M1P2Q3.host"));
    EXPECT_EQ(loaded.Items(1).QuarantineFile, QString::fromLatin1(kTooLargeToKeep));
    EXPECT_TRUE(loaded.Items(2).QuarantineFile.isEmpty());

    // A file of the older form (no such key anywhere) loads as it was and is saved back line for line.
    const QStringList older{"[DELETEDMAIL_0]", "FROMADDRESS=old@x.org",
                            "FROMNAME=Old",    "TOADDRESS=me@home.org",
                            "SUBJECT=hi",      "DATETIME=" + QString::number(Today() - 2, 'g', 17),
                            "SIZE=10",         "ANSWERTIME=0",
                            "CODE=0",          "VIRTUALDELETED=0"};
    // This file is filled from a list of lines instead of being read from a path, and it is read
    // back as lines the same way.
    TSecretIniFile plain(QString{});
    plain.SetStrings(older);
    TDeletedMailLog fromOlder;
    fromOlder.LoadFromIni(plain);
    ASSERT_EQ(fromOlder.Count(), 1);
    EXPECT_TRUE(fromOlder.Items(0).QuarantineFile.isEmpty());
    TSecretIniFile resaved(QString{});
    resaved.SetStrings(older);
    fromOlder.SaveToIni(resaved);
    QStringList saved = resaved.GetStrings();
    saved.removeAll(QString()); // the blank line the file puts after a section
    // Equal lists show that saving a record of the older form again adds no keys and reorders
    // nothing.
    EXPECT_EQ(saved, older);
}

TEST_F(DeletedMails, AMovedMessageNamesItsFolderUidAndUidValidityAndAPop3RecordHasNoneOfThem)
{
    TDeletedMailLog log;
    for (const char* from : {"moved@x.org", "deleted@x.org"})
        log.AddEntry(QString::fromLatin1(from), QString(), false, 0, 1, Today(), QStringLiteral("s"),
                     QStringLiteral("me@home.org"));
    log.Items(0).ImapFolder = QStringLiteral("Junk/Caught Mail");
    log.Items(0).ImapUid = 4000000000u; // above the range of the file's integers
    log.Items(0).ImapUidValidity = 1781000000u;
    log.Items(0).ImapMessageId = QStringLiteral("<m1@x.org>");
    TSecretIniFile file(QString{});
    log.SaveToIni(file);
    const QString moved = QStringLiteral("DELETEDMAIL_0");
    EXPECT_EQ(file.ReadString(moved, QStringLiteral("IMAPFOLDER"), QString()),
              QStringLiteral("Junk/Caught Mail"));
    // Read back as a string, the UID keeps all ten of its digits.
    EXPECT_EQ(file.ReadString(moved, QStringLiteral("IMAPUID"), QString()), QStringLiteral("4000000000"));
    EXPECT_EQ(file.ReadString(moved, QStringLiteral("IMAPUIDVALIDITY"), QString()),
              QStringLiteral("1781000000"));
    EXPECT_EQ(file.ReadSection(QStringLiteral("DELETEDMAIL_1")).size(), 9) << "a deletion: the older form";

    TDeletedMailLog loaded;
    loaded.LoadFromIni(file);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Items(0).ImapFolder, QStringLiteral("Junk/Caught Mail"));
    EXPECT_EQ(loaded.Items(0).ImapUid, 4000000000u);
    EXPECT_EQ(loaded.Items(0).ImapUidValidity, 1781000000u);
    EXPECT_EQ(loaded.Items(0).ImapMessageId, QStringLiteral("<m1@x.org>"));
    EXPECT_TRUE(loaded.Items(1).ImapFolder.isEmpty());
    EXPECT_EQ(loaded.Items(1).ImapUid, 0u);
    // Assign copies the IMAP fields as well, including the unsigned UID above the signed range.
    TDeletedMailRecord copy;
    copy.Assign(loaded.Items(0));
    EXPECT_EQ(copy.ImapUid, 4000000000u);
}

TEST_F(DeletedMails, ARecordWhoseNumberIsWrittenOtherwiseIsReadFromItsOwnSectionAndKeptBySaving)
{
    // Each section (perhaps written by hand) stands before a section of the name its number gives.
    for (const char* name : {"DELETEDMAIL_03", "deletedmail_007", "DeletedMail_+2"}) {
        SCOPED_TRACE(name);
        // own is the section as written, and rival is the plain name its parsed number gives, so
        // DELETEDMAIL_03 is paired with DELETEDMAIL_3.
        const int number = IndexFromSection(QStringLiteral("DELETEDMAIL_"), QLatin1String(name));
        const QString own = QLatin1String(name);
        const QString rival = QStringLiteral("DELETEDMAIL_%1").arg(number);
        {
            TSecretIniFile file(Path());
            // Erasing every section first keeps each pass of the loop from seeing the file of the
            // pass before it.
            for (const QString& section : file.ReadSections())
                file.EraseSection(section);
            file.WriteString(own, QStringLiteral("FROMADDRESS"), QStringLiteral("padded@x.org"));
            file.WriteFloat(own, QStringLiteral("DATETIME"), Today() - 1);
            file.WriteString(own, QStringLiteral("CODE"), QStringLiteral("222222"));
            // The rival has a different sender and an older date, so the two records can be told
            // apart after reloading.
            file.WriteString(rival, QStringLiteral("FROMADDRESS"), QStringLiteral("other@x.org"));
            file.WriteFloat(rival, QStringLiteral("DATETIME"), Today() - 2);
            file.UpdateFile();
        }
        TDeletedMailLog log;
        {
            TSecretIniFile file(Path());
            log.LoadFromIni(file);
            // Saving straight after loading rewrites both records, and the reload below checks
            // that neither one was lost or merged into the other.
            log.SaveToIni(file);
            file.UpdateFile();
        }
        TSecretIniFile file(Path());
        log.LoadFromIni(file);
        ASSERT_EQ(log.Count(), 2);
        // The record from the oddly numbered section keeps its own sender, code and date.
        EXPECT_EQ(log.Items(0).FromAddress(), QStringLiteral("padded@x.org"));
        EXPECT_EQ(log.Items(0).Code, 222222);
        EXPECT_NEAR(log.Items(0).DateTime, Today() - 1, 1e-6);
        EXPECT_EQ(log.Items(1).FromAddress(), QStringLiteral("other@x.org"));
    }
}

TEST_F(DeletedMails, ALoadThatStopsAtADamagedSectionIsNotSavedOverTheFile)
{
    {
        TSecretIniFile file(Path());
        // DELETEDMAIL_X carries no number. Reading stops there with an EConvertError after taking
        // only the DELETEDMAIL_0 record.
        for (const char* section : {"DELETEDMAIL_0", "DELETEDMAIL_X", "DELETEDMAIL_1"}) {
            file.WriteString(QLatin1String(section), QStringLiteral("FROMADDRESS"), QLatin1String(section));
            file.WriteFloat(QLatin1String(section), QStringLiteral("DATETIME"), Today());
        }
        file.UpdateFile();
    }
    TDeletedMailLog log;
    {
        TSecretIniFile file(Path());
        EXPECT_THROW(log.LoadFromIni(file), EConvertError);
        EXPECT_EQ(log.Count(), 1) << "the record before the damaged section";
        // The log remembers that its load was incomplete and refuses to save, so the unread
        // DELETEDMAIL_1 is not erased from the file.
        EXPECT_THROW(log.SaveToIni(file), EIncompleteList);
        file.UpdateFile();
    }
    TSecretIniFile file(Path());
    EXPECT_TRUE(file.SectionExists(QStringLiteral("DELETEDMAIL_1")))
        << "the unread record is still in the file";

    file.EraseSection(QStringLiteral("DELETEDMAIL_X")); // once repaired, the log loads and saves again
    // The log already holds one record. A count of two after loading shows that LoadFromIni
    // replaces the old contents instead of appending to them.
    log.LoadFromIni(file);
    EXPECT_EQ(log.Count(), 2);
    EXPECT_NO_THROW(log.SaveToIni(file));
}

TEST_F(DeletedMails, EqualityIgnoresCaseAndRemovalBySenderOrDomain)
{
    TDeletedMailLog log;
    log.AddEntry(QStringLiteral("a@x.org"), QStringLiteral("A"), false, 0, 0, Today(), QStringLiteral("Hi"),
                 QStringLiteral("me@h.org"));
    log.AddEntry(QStringLiteral("b@x.org"), QString(), false, 0, 0, Today(), QString(),
                 QStringLiteral("me@h.org"));
    log.AddEntry(QStringLiteral("c@sub.x.org"), QString(), false, 0, 0, Today(), QString(),
                 QStringLiteral("me@h.org"));
    // This fourth record is from the same sender but has no recipient, and RemoveSender takes it
    // out together with the first.
    log.AddEntry(QStringLiteral("a@x.org"), QString(), false, 0, 0, Today(), QStringLiteral("2"), QString());
    // Address, name, subject and recipient are all compared without case, and the first match,
    // index 0, is returned.
    EXPECT_EQ(log.FindEntry(QStringLiteral("A@X.ORG"), QStringLiteral("a"), QStringLiteral("HI"),
                            QStringLiteral("ME@h.org")),
              0);
    // A different name on its own is enough to give no match.
    EXPECT_EQ(log.FindEntry(QStringLiteral("a@x.org"), QStringLiteral("B"), QStringLiteral("hi"),
                            QStringLiteral("me@h.org")),
              -1);
    EXPECT_TRUE(log.RemoveSender(QStringLiteral("A@x.org")));
    EXPECT_EQ(log.Count(), 2);
    EXPECT_TRUE(log.RemoveDomain(QStringLiteral("X.org")));
    ASSERT_EQ(log.Count(), 1) << "a sub-domain is another domain";
    EXPECT_EQ(log.Items(0).FromAddress(), QStringLiteral("c@sub.x.org"));
    // The call returns false when nothing was removed.
    EXPECT_FALSE(log.RemoveSender(QStringLiteral("nobody@x.org")));
}

TEST_F(DeletedMails, ChangesMadeThroughTheBaseListKeepTheLookUpsInStep)
{
    TDeletedMailLog log;
    log.AddEntry(QStringLiteral("a@x.org"), QString(), false, 0, 0, Today(), QStringLiteral("one"),
                 QString());
    log.AddEntry(QStringLiteral("b@x.org"), QString(), false, 0, 0, Today(), QStringLiteral("two"),
                 QString());
    ASSERT_EQ(log.FindEntry(QStringLiteral("a@x.org"), QString(), QStringLiteral("one"), QString()), 0);
    // One record out and another in, the count unchanged: the index must not keep the one destroyed.
    TRecordList& base = log;
    base.Delete(0);
    auto other = std::make_unique<TDeletedMailRecord>();
    other->SetFromAddress(QStringLiteral("c@x.org"));
    other->SetSubject(QStringLiteral("three"));
    base.Insert(0, std::move(other));
    EXPECT_EQ(log.FindEntry(QStringLiteral("a@x.org"), QString(), QStringLiteral("one"), QString()), -1);
    EXPECT_EQ(log.FindEntry(QStringLiteral("c@x.org"), QString(), QStringLiteral("three"), QString()), 0);
    EXPECT_EQ(log.FindEntry(QStringLiteral("b@x.org"), QString(), QStringLiteral("two"), QString()), 1);
    EXPECT_TRUE(log.RemoveSender(QStringLiteral("c@x.org")));
    EXPECT_EQ(log.FindEntry(QStringLiteral("b@x.org"), QString(), QStringLiteral("two"), QString()), 0);
}

// Builds an item with a fixed recipient from the given sender, subject, size and date.
std::unique_ptr<TMailItem> Item(const QString& from, const QString& subject, int size, TDateTime date)
{
    auto item = std::make_unique<TMailItem>();
    item->SetFromAddress(from);
    item->SetSubject(subject);
    item->SetToAddress(QStringLiteral("me@h.org"));
    item->Size = size;
    item->DateTime = date;
    return item;
}

// Returns the senders in view order, which follows the current sort.
QStringList ViewSenders(TMailItemList& list)
{
    QStringList senders;
    for (int i = 0; i < list.Count(); ++i)
        senders.append(list.ViewItem(i).FromAddress());
    return senders;
}

TEST_F(DeletedMails, ItemListLogsAddedItemsAndSortsItsView)
{
    TDeletedMailLog log;
    TMailItemList list;
    // Items are added between BeginUpdate and EndUpdate, and after EndUpdate the view is no longer
    // dirty.
    list.BeginUpdate();
    for (auto [from, size, age] :
         {std::tuple{"b@x.org", 900, 3}, std::tuple{"C@x.org", 10000, 1}, std::tuple{"a@x.org", 80, 2}}) {
        auto item = Item(QString::fromLatin1(from), QStringLiteral("s"), size, Today() - age);
        // On success AddItem takes the item, leaving the caller's pointer empty, and logs it in
        // log.
        ASSERT_TRUE(list.AddItem(item, &log));
        EXPECT_FALSE(item);
    }
    auto ancient = Item(QStringLiteral("z@x.org"), QStringLiteral("s"), 1, EncodeDate(1999, 12, 31));
    // An item dated 1999 is refused, so it is neither logged nor listed.
    EXPECT_FALSE(list.AddItem(ancient, &log));
    ASSERT_TRUE(ancient) << "a refused item stays with the caller";
    list.EndUpdate();
    EXPECT_EQ(log.Count(), 3);
    EXPECT_TRUE(list.Item(0).Logged);
    EXPECT_FALSE(list.ViewDirty());

    EXPECT_EQ(ViewSenders(list), (QStringList{"c@x.org", "a@x.org", "b@x.org"})) << "newest first by default";
    list.SetSort(TMailSortColumn::Size, false);
    // Sorting ascending by size gives 80, 900, 10000. A text sort would have put 10000 before 80.
    EXPECT_EQ(ViewSenders(list), (QStringList{"a@x.org", "b@x.org", "c@x.org"})) << "numbers, not texts";
    list.SetSort(TMailSortColumn::FromAddress, true);
    EXPECT_EQ(ViewSenders(list), (QStringList{"c@x.org", "b@x.org", "a@x.org"}));
    EXPECT_EQ(list.IndexOfView(0), 1);
    // With a null log, only the list's own items are compared, and case is ignored.
    EXPECT_TRUE(list.IsDuplicate(*Item(QStringLiteral("A@X.org"), QStringLiteral("S"), 0, Today()), nullptr));
}

// Subjects and names are kept as the sender wrote them; a record an earlier version stored in lower case
// still loads as it was and is the same message as the one written in capitals.
TEST_F(DeletedMails, SubjectsKeepTheirCaseThroughTheFileAndEqualAnOlderLowerCaseRecord)
{
    const struct
    {
        QString written;
        QString olderForm; // as earlier versions stored it
    } cases[] = {
        {QStringLiteral("Lunch on Friday?"), QStringLiteral("lunch on friday?")},
        {QStringLiteral("Gr\u00fc\u00dfe aus M\u00dcNCHEN"),
         QStringLiteral("gr\u00fc\u00dfe aus m\u00fcnchen")},
        {QStringLiteral("RE: [List] Agenda  - Q3"), QStringLiteral("re: [list] agenda  - q3")},
    };
    const QString name = QStringLiteral("Ann Lee");
    const QString me = QStringLiteral("me@home.org");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        TDeletedMailLog log;
        // The subject goes in as written, in mixed case.
        log.AddEntry(QStringLiteral("ann@x.org"), name, false, 0, 1, Today(), c.written, me);
        {
            TSecretIniFile file(Path());
            log.SaveToIni(file);
            // An earlier version's record of the same message, in lower case.
            const QString older = QStringLiteral("DELETEDMAIL_1");
            file.WriteString(older, QStringLiteral("FROMADDRESS"), QStringLiteral("ann@x.org"));
            file.WriteString(older, QStringLiteral("FROMNAME"), name);
            file.WriteString(older, QStringLiteral("TOADDRESS"), me);
            // The earlier version's record stores the same subject in lower case.
            file.WriteString(older, QStringLiteral("SUBJECT"), c.olderForm);
            file.WriteFloat(older, QStringLiteral("DATETIME"), Today());
            file.UpdateFile();
        }
        TSecretIniFile file(Path());
        // The file keeps the subject exactly as written, not lowered.
        EXPECT_EQ(file.ReadString(QStringLiteral("DELETEDMAIL_0"), QStringLiteral("SUBJECT"), QString()),
                  c.written);
        TDeletedMailLog loaded;
        loaded.LoadFromIni(file);
        ASSERT_EQ(loaded.Count(), 2);
        EXPECT_EQ(loaded.Items(0).Subject(), c.written);
        EXPECT_EQ(loaded.Items(0).FromName(), name);
        EXPECT_EQ(loaded.Items(1).Subject(), c.olderForm);
        // Identity compares without case, so the two records stand for one message.
        EXPECT_TRUE(loaded.Items(0).Identity() == loaded.Items(1).Identity());

        // A message seen again finds the older record first; the list shows each record as it is stored.
        TMailItem item;
        item.SetFromAddress(QStringLiteral("Ann@X.org"));
        item.SetFromName(name);
        item.SetSubject(c.written);
        item.SetToAddress(me);
        EXPECT_EQ(item.Subject(), c.written);
        TDeletedMailLog olderOnly;
        olderOnly.Assign(loaded);
        // After this deletion only the lower-case record is left, so the look-up below can succeed
        // only by matching without case.
        olderOnly.Delete(0);
        EXPECT_EQ(olderOnly.FindEntry(item.FromAddress(), item.FromName(), item.Subject(), item.ToAddress()),
                  0);
        // When given a log, IsDuplicate also looks in it, and finds the older record there.
        EXPECT_TRUE(TMailItemList().IsDuplicate(item, &olderOnly));
        TMailItemList list;
        list.LoadFromLog(loaded);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list.Item(0).Subject(), c.written);
        EXPECT_EQ(list.Item(1).Subject(), c.olderForm);
        // SameMessage also compares without case.
        EXPECT_TRUE(list.Item(0).SameMessage(list.Item(1)));
    }
}

TEST_F(DeletedMails, DeletedItemsGoIntoTheSelectionAndTheListReloadsFromTheLog)
{
    TDeletedMailLog log;
    log.AddEntry(QStringLiteral("a@x.org"), QStringLiteral("A"), true, 111111, 5, Today(),
                 QStringLiteral("one"), QStringLiteral("me@h.org"));
    log.AddEntry(QStringLiteral("b@x.org"), QString(), false, 0, 5, EncodeDate(1995, 1, 1),
                 QStringLiteral("two"), QStringLiteral("me@h.org"));
    TMailItemList list;
    // LoadFromLog skips records dated before 2000 and links each item to its record through
    // DeletedMail.
    list.LoadFromLog(log);
    ASSERT_EQ(list.Count(), 1) << "records before 2000 are not shown";
    const TMailItem& item = list.Item(0);
    EXPECT_EQ(item.DeletedMail, &log.Items(0));
    EXPECT_TRUE(item.Logged);
    EXPECT_TRUE(item.VirtualDeleted);
    EXPECT_EQ(item.Code, 111111);
    // ReceivedTime is taken from the record's DateTime.
    EXPECT_EQ(item.ReceivedTime, Today());

    TPendingRemovals selection;
    // DeleteAt removes the item from the list and records its identity in the selection.
    list.DeleteAt(0, &selection);
    EXPECT_EQ(list.Count(), 0);
    auto same = Item(QStringLiteral("A@x.org"), QStringLiteral("ONE"), 0, Today());
    same->SetFromName(QStringLiteral("a"));
    // Contains matches sender, name and subject without case, and a different name fails to match.
    EXPECT_TRUE(selection.Contains(*same));
    same->SetFromName(QStringLiteral("b"));
    EXPECT_FALSE(selection.Contains(*same));

    // Reloading brings the item back, because DeleteAt left the log record in place.
    list.LoadFromLog(log);
    list.ClearAll(&selection);
    EXPECT_EQ(list.Count(), 0);
    // ClearAll adds the reloaded item as well, so the selection holds two entries.
    EXPECT_EQ(selection.Count(), 2);
}

} // namespace
