/*
 * These tests cover the storage lists that live in numbered INI sections (PREFIX_n): approved
 * addresses, approved domains and mail accounts, plus the accepted-word list. Loads read sections
 * in file order whatever their letter case or number format. Saves renumber the records densely
 * from 0 and leave other sections alone, and a load that stops on a malformed number blocks any
 * later save. Further tests check how records normalise their values, and how lists insert sorted,
 * refuse duplicates, notify and clear sender traces. The files are either real files in a
 * temporary folder or in-memory TSecretIniFile objects with an empty path filled through
 * SetStrings.
 */
#include "StorageTestSupport.h"

#include "storage/ApprovedLists.h"
#include "storage/MailAccounts.h"
#include "storage/NumberedSections.h"

using namespace storagetest;

namespace {

// Records, in call order, each address a list asks to have its sender traces removed.
class RecordingTraces : public ISenderTraces
{
public:
    void RemoveSenderTraces(const QString& address) override { removed.append(address); }
    QStringList removed;
};

// Collects the stored addresses in list order.
QStringList Addresses(const TApprovedAddresses& list)
{
    QStringList result;
    for (int i = 0; i < list.Count(); ++i)
        result.append(list.Items(i).Address());
    return result;
}

QStringList Values(const TApprovedDomains& list)
{
    QStringList result;
    for (int i = 0; i < list.Count(); ++i)
        result.append(list.Items(i).Value());
    return result;
}

// Gives each test its own temporary folder for data files.
class NumberedLists : public TempFolder
{
};

} // namespace

// The prefix test ignores letter case and needs the whole prefix, underscore included. A
// non-numeric suffix such as "AB" raises EConvertError.
TEST(SectionRoutines, PrefixTestAndNumbers)
{
    EXPECT_TRUE(IsSectionOf(QStringLiteral("MAILACCOUNT_"), QStringLiteral("mailaccount_3")));
    EXPECT_FALSE(IsSectionOf(QStringLiteral("MAILACCOUNT_"), QStringLiteral("MAILACCOUNT")));
    EXPECT_EQ(IndexFromSection(QStringLiteral("X_"), QStringLiteral("X_12")), 12);
    EXPECT_THROW(IndexFromSection(QStringLiteral("X_"), QStringLiteral("X_AB")), EConvertError);
}

TEST_F(NumberedLists, LoadInFileOrderAndSaveDenselyKeepingOtherSections)
{
    const QString path =
        MakeDataFile(QStringLiteral("lists.sif"), "[ENABLEDADDRESS_0]\r\nVALUE=zero@a.org\r\n"
                                                  "[GENERAL]\r\nCHECKTIME=5\r\n"
                                                  "[ENABLEDADDRESS_5]\r\nVALUE=five@a.org\r\n"
                                                  "[enabledaddress_2]\r\nVALUE=two@a.org\r\n"
                                                  "[ENABLEDADDRESS_03]\r\nVALUE=padded@a.org\r\n"
                                                  "[ENABLEDADDRESS_3]\r\nVALUE=three@a.org\r\n");
    // Records come in file order, not number order: 0, 5, 2, 03, 3. The lower-case
    // "enabledaddress_2" section still counts.
    TApprovedAddresses list;
    {
        TSecretIniFile file(path);
        list.LoadFromIni(file);
    }
    // "_03" is read from its own section, not from "_3", which holds another record.
    EXPECT_EQ(Addresses(list),
              (QStringList{"zero@a.org", "five@a.org", "two@a.org", "padded@a.org", "three@a.org"}));

    list.Delete(1);
    {
        TSecretIniFile file(path);
        list.SaveToIni(file);
        file.UpdateFile();
    }
    TSecretIniFile reread(path);
    // GENERAL now comes first, because every old numbered section is removed and the new ones are
    // appended after the sections that remain.
    EXPECT_EQ(reread.ReadSections(), (QStringList{"GENERAL", "ENABLEDADDRESS_0", "ENABLEDADDRESS_1",
                                                  "ENABLEDADDRESS_2", "ENABLEDADDRESS_3"}));
    EXPECT_EQ(reread.ReadString(QStringLiteral("ENABLEDADDRESS_1"), QStringLiteral("VALUE"), QString()),
              QStringLiteral("two@a.org"));
    EXPECT_EQ(reread.ReadString(QStringLiteral("ENABLEDADDRESS_2"), QStringLiteral("VALUE"), QString()),
              QStringLiteral("padded@a.org"));

    TApprovedAddresses empty;
    // Saved without UpdateFile, so the removal is checked on the in-memory file only.
    empty.SaveToIni(reread);
    EXPECT_EQ(reread.ReadSections(), (QStringList{"GENERAL"})) << "an empty list removes every old section";
}

TEST_F(NumberedLists, ANumberWrittenOtherwiseKeepsItsRecordThroughASave)
{
    // Each section (perhaps written by hand) stands before a section of the name its number gives.
    const char* const names[] = {"MAILACCOUNT_03", "mailaccount_007", "MailAccount_+2", "MAILACCOUNT_ 4"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // "03" gives 3, "007" gives 7, "+2" gives 2 and " 4" gives 4, so each file also holds a
        // plainly named section with that same number.
        const int number = IndexFromSection(QStringLiteral("MAILACCOUNT_"), QLatin1String(name));
        const QString path = MakeDataFile(
            QStringLiteral("accounts.sif"),
            QByteArray("[") + name + "]\r\nMAILADDRESS=own@x.org\r\nPOPPORT=995\r\n" + "[MAILACCOUNT_" +
                QByteArray::number(number) + "]\r\nMAILADDRESS=other@x.org\r\n");
        TMailAccounts accounts;
        {
            TSecretIniFile file(path);
            accounts.LoadFromIni(file);
            // Load and save go through the same file; after the save the two records sit in
            // sections _0 and _1 and can no longer collide.
            accounts.SaveToIni(file);
            file.UpdateFile();
        }
        TSecretIniFile reread(path);
        accounts.LoadFromIni(reread);
        ASSERT_EQ(accounts.Count(), 2);
        EXPECT_EQ(accounts.Items(0).MailAddress(), QStringLiteral("own@x.org"));
        EXPECT_EQ(accounts.Items(0).PopPort(), 995);
        EXPECT_EQ(accounts.Items(1).MailAddress(), QStringLiteral("other@x.org"));
        // The second section has no POPPORT, so that account reads back with port 110, while the
        // first keeps its 995.
        EXPECT_EQ(accounts.Items(1).PopPort(), 110);
    }
}

TEST_F(NumberedLists, AMalformedNumberFailsTheLoadAfterTheRecordsBeforeIt)
{
    // An empty path gives an in-memory file; SetStrings supplies its lines.
    TSecretIniFile file(QString{});
    file.SetStrings({"[ENABLEDDOMAIN_0]", "VALUE=a.org", "[ENABLEDDOMAIN_X]", "VALUE=b.org",
                     "[ENABLEDDOMAIN_1]", "VALUE=c.org"});
    TApprovedDomains list;
    // Loading stops at "ENABLEDDOMAIN_X" with EConvertError, after "a.org" from section _0 has
    // been read.
    EXPECT_THROW(list.LoadFromIni(file), EConvertError);
    EXPECT_EQ(Values(list), (QStringList{"a.org"}));

    // Saving the part that was read would erase "c.org": the save is refused, also from a copy.
    TApprovedDomains copy;
    // The incomplete state travels with Assign, so the copy refuses to save as well.
    copy.Assign(list);
    EXPECT_THROW(list.SaveToIni(file), EIncompleteList);
    EXPECT_THROW(copy.SaveToIni(file), EIncompleteList);
    // Neither refused save changed the file; all three sections are still there.
    EXPECT_EQ(file.ReadSections(), (QStringList{"ENABLEDDOMAIN_0", "ENABLEDDOMAIN_X", "ENABLEDDOMAIN_1"}));

    file.SetStrings({"[ENABLEDDOMAIN_0]", "VALUE=a.org"});
    list.LoadFromIni(file);
    EXPECT_NO_THROW(list.SaveToIni(file)) << "a later complete load allows saving again";
}

// Addresses are trimmed, lower-cased (including "Ä" to "ä"), stripped of control characters, and
// lose a leading "@" when a domain follows. A bare "@" stays as it is. Names are trimmed, and a
// name of only blanks and tabs becomes empty. DisplayText adds the name in brackets only when
// there is one.
TEST(EnabledAddress, SetRulesAndDisplay)
{
    const struct
    {
        QString address, name, storedAddress, storedName, display;
    } cases[] = {
        {" John.Doe@Example.COM ", "  John Doe ", "john.doe@example.com", "John Doe",
         "john.doe@example.com (John Doe)"},
        {"@", "", "@", "", "@"},
        {"@Lists.Example.org", " \t ", "lists.example.org", "", "lists.example.org"},
        {"\x01\u00c4NNE@X.DE\x1f", "", "\u00e4nne@x.de", "", "\u00e4nne@x.de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const TApprovedAddress record(c.address, c.name);
        EXPECT_EQ(record.Address(), c.storedAddress);
        EXPECT_EQ(record.Name(), c.storedName);
        EXPECT_EQ(record.DisplayText(), c.display);
        // Matching ignores letter case and surrounding blanks.
        EXPECT_TRUE(record.Matches(QLatin1Char(' ') + c.storedAddress.toUpper() + QLatin1Char(' ')));
    }
}

TEST(EnabledAddresses, AddInsertsSortedOrFillsTheNameAndAlwaysClearsTraces)
{
    RecordingTraces traces;
    QStringList notices;
    // The list gets a trace remover and a notice callback.
    TApprovedAddresses list(&traces, [&](const QString& message) { notices.append(message); });
    int index = -1;
    for (const char* address : {"m@x.org", "b@x.org", "z@x.org"}) {
        auto record = std::make_unique<TApprovedAddress>(QString::fromLatin1(address), QString());
        // Add inserts in sorted order and, on success, takes the record and nulls the caller's
        // pointer.
        EXPECT_TRUE(list.Add(record, index, true));
        EXPECT_EQ(record, nullptr) << "the list owns it";
    }
    EXPECT_EQ(Addresses(list), (QStringList{"b@x.org", "m@x.org", "z@x.org"}));

    auto again = std::make_unique<TApprovedAddress>(QStringLiteral(" M@X.ORG "), QStringLiteral("Emm"));
    // A duplicate differing only in case and blanks is refused. The index reports where the
    // existing record sits (1), its blank name is filled with "Emm", and one notice is given
    // because the last argument is true.
    EXPECT_FALSE(list.Add(again, index, true));
    ASSERT_NE(again, nullptr) << "the caller keeps a refused record";
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.Items(1).Name(), QStringLiteral("Emm")) << "a blank name is filled";
    EXPECT_EQ(notices.size(), 1);

    auto quiet = std::make_unique<TApprovedAddress>(QStringLiteral("m@x.org"), QStringLiteral("Other"));
    // With false, the refused duplicate gives no notice and the existing name "Emm" is not
    // replaced.
    EXPECT_FALSE(list.Add(quiet, index, false));
    EXPECT_EQ(list.Items(1).Name(), QStringLiteral("Emm")) << "a present name stays";
    EXPECT_EQ(notices.size(), 1);
    // Each of the five Add calls removed traces for its normalised address, refused ones included.
    EXPECT_EQ(traces.removed, (QStringList{"m@x.org", "b@x.org", "z@x.org", "m@x.org", "m@x.org"}));

    list.AddCopy(TApprovedAddress(QStringLiteral("a@x.org"), QString()));
    EXPECT_EQ(list.Items(3).Address(), QStringLiteral("a@x.org")) << "copies are appended unsorted";
    EXPECT_TRUE(list.Contains(QStringLiteral("A@X.org")));
    EXPECT_EQ(list.Find(QStringLiteral("nobody@x.org")), nullptr);
}

// The look-up answers as a pass over the records would, through every way the list changes.
TEST_F(NumberedLists, ApprovedAddressLookUpStaysInStepWithTheRecords)
{
    TApprovedAddresses list;
    TApprovedAddresses other;
    const QStringList probes{"a@x.org",
                             " A@X.ORG ",
                             "b@x.org",
                             "c@x.org",
                             "d@x.org",
                             "e@x.org",
                             "",
                             QStringLiteral("\u00e4@x.org"),
                             QStringLiteral("\u00c4@X.org")};
    const auto check = [&](const char* step) {
        for (const QString& probe : probes) {
            bool scanned = false;
            for (int i = 0; i < list.Count(); ++i)
                scanned = scanned || list.Items(i).Matches(probe);
            ASSERT_EQ(list.Contains(probe), scanned) << step << ": " << probe.toStdString();
            ASSERT_EQ(list.IndexOf(probe) >= 0, scanned) << step << ": " << probe.toStdString();
        }
    };
    list.AddCopy(TApprovedAddress(QStringLiteral("A@x.org"), {}));
    list.AddCopy(TApprovedAddress(QStringLiteral("a@x.org"), {})); // the importers' copy does not test
    list.AddCopy(TApprovedAddress(QStringLiteral("\u00c4@x.org"), {}));
    auto record = std::make_unique<TApprovedAddress>(QStringLiteral("b@x.org"), QString());
    int index = 0;
    list.Add(record, index, false);
    check("added");
    list.Delete(list.IndexOf(QStringLiteral("a@x.org")));
    check("one of two copies deleted");
    list.Items(list.IndexOf(QStringLiteral("b@x.org")))
        .SetAddress(QStringLiteral("c@x.org")); // a window's edit
    check("edited in place");
    std::unique_ptr<TListRecord> taken = list.Extract(0);
    // Extract hands back a TListRecord; the cast relies on this list holding only TApprovedAddress
    // records.
    static_cast<TApprovedAddress&>(*taken).SetAddress(QStringLiteral("d@x.org")); // no longer the list's
    check("taken out and edited");
    list.Insert(0, std::move(taken));
    list.Sort();
    check("put back");
    other.AddCopy(TApprovedAddress(QStringLiteral("e@x.org"), {}));
    list.Assign(other);
    check("assigned");
    // A copy made from Items belongs to no list, so editing it must leave the list's answers
    // unchanged.
    TApprovedAddress copy = list.Items(0); // a copy belongs to no list
    copy.SetAddress(QStringLiteral("a@x.org"));
    check("a copy edited");
    {
        TSecretIniFile file(PathOf(QStringLiteral("addresses.sif")));
        file.WriteString(QStringLiteral("ENABLEDADDRESS_0"), QStringLiteral("VALUE"),
                         QStringLiteral("c@x.org"));
        list.LoadFromIni(file);
    }
    check("loaded");
    list.Clear();
    check("cleared");
    EXPECT_FALSE(list.Contains(QStringLiteral("c@x.org")));
}

// Domains are trimmed, lower-cased and lose a leading "@", while a bare "@" is kept. DisplayText
// puts "@" back in front unless the value is empty.
TEST(EnabledDomains, SetRulesMatchingAndAdd)
{
    EXPECT_EQ(TApprovedDomain(QStringLiteral(" @Example.COM ")).Value(), QStringLiteral("example.com"));
    EXPECT_EQ(TApprovedDomain(QStringLiteral("@")).Value(), QStringLiteral("@"));
    EXPECT_EQ(TApprovedDomain(QStringLiteral("x.org")).DisplayText(), QStringLiteral("@x.org"));
    EXPECT_EQ(TApprovedDomain(QString()).DisplayText(), QString());

    const TApprovedDomain domain(QStringLiteral("example.com"));
    const struct
    {
        const char* address;
        bool matches;
    } cases[] = {
        {"user@EXAMPLE.com", true},       {" user@example.com ", true}, {"user@sub.example.com", false},
        {"user@example.com.evil", false}, {"example.com", false},       {"a@b@example.com", false},
    };
    // A match needs exactly one "@" and, after it, the domain exactly. Subdomains, longer
    // suffixes, strings with no "@" and strings with two "@" all fail.
    for (const auto& c : cases)
        EXPECT_EQ(domain.Matches(QLatin1String(c.address)), c.matches) << c.address;
    // An empty domain matches a string that has no "@" at all.
    EXPECT_TRUE(TApprovedDomain(QString()).Matches(QStringLiteral("no-at-sign")));

    QStringList notices;
    TApprovedDomains list([&](const QString& message) { notices.append(message); });
    int index = -1;
    for (const char* value : {"m.org", "@B.org", "z.org"}) {
        auto record = std::make_unique<TApprovedDomain>(QString::fromLatin1(value));
        EXPECT_TRUE(list.Add(record, index, false));
    }
    // "@B.org" is stored as "b.org", so it sorts first.
    EXPECT_EQ(Values(list), (QStringList{"b.org", "m.org", "z.org"}));
    auto again = std::make_unique<TApprovedDomain>(QStringLiteral("M.ORG"));
    EXPECT_FALSE(list.Add(again, index, true));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(list.IndexOfAddress(QStringLiteral("x@z.org")), 2);
    EXPECT_FALSE(list.ContainsAddress(QStringLiteral("x@y.z.org")));
}

TEST(AcceptedWords, SortedWithoutDuplicatesAndMatchingInsideWords)
{
    TKeywords words;
    EXPECT_TRUE(words.AddWord(QStringLiteral("pear")));
    EXPECT_TRUE(words.AddWord(QStringLiteral("Apple")));
    EXPECT_TRUE(words.AddWord(QStringLiteral("zebra")));
    // Duplicates are refused regardless of letter case, and the first spelling ("Apple") is the
    // one kept; the sorting also ignores case.
    EXPECT_FALSE(words.AddWord(QStringLiteral("APPLE")));
    EXPECT_EQ(words.Words(), (QStringList{"Apple", "pear", "zebra"}));
    // ExistsOther skips the given index: PEAR matches index 1 itself, so asking from index 1 gives
    // false and asking from index 0 gives true.
    EXPECT_TRUE(words.ExistsOther(0, QStringLiteral("PEAR")));
    EXPECT_FALSE(words.ExistsOther(1, QStringLiteral("PEAR")));

    // A word matches anywhere inside the text, regardless of case: "apple" is found in
    // "PINEAPPLES".
    EXPECT_TRUE(words.Matches(QStringLiteral("Re: PINEAPPLES for sale")));
    EXPECT_FALSE(words.Matches(QStringLiteral("nothing here")));
    TKeywords none;
    none.AddWord(QString());
    EXPECT_FALSE(none.Matches(QStringLiteral("anything"))) << "an empty word never matches";
}

TEST(AcceptedWords, LoadTrimsAndRefusesDuplicatesSaveRewritesOrRemoves)
{
    TSecretIniFile file(QString{});
    // Key names are ignored, values are trimmed and empty values skipped. "Zulu" and "alpha" are
    // kept and sorted regardless of case.
    file.SetStrings({"[ACCEPTEDWORDS]", "whatever=  Zulu ", "LINE_7=alpha", "LINE_1=", "[OTHER]", "K=V"});
    TKeywords words;
    words.LoadFromIni(file);
    EXPECT_EQ(words.Words(), (QStringList{"alpha", "Zulu"}));

    // The save rewrites the words as LINE_0, LINE_1, ... and appends the section after OTHER.
    words.SaveToIni(file);
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("ACCEPTEDWORDS")),
              (QStringList{"LINE_0=alpha", "LINE_1=Zulu"}));
    EXPECT_EQ(file.ReadSections(), (QStringList{"OTHER", "ACCEPTEDWORDS"}));

    TKeywords().SaveToIni(file);
    EXPECT_EQ(file.ReadSections(), (QStringList{"OTHER"})) << "an empty list removes the section";

    file.SetStrings({"[ACCEPTEDWORDS]", "LINE_0=Offer", "LINE_1= offer "});
    // " offer " trims to "offer", which equals "Offer" regardless of case, so the load raises
    // EDuplicateKeyword.
    EXPECT_THROW(words.LoadFromIni(file), EDuplicateKeyword);
}
