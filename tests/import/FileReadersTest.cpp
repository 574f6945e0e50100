/*
 * Tests the file-based import helpers: a line reader with a length cap, address-list splitting,
 * the address collection, and directory walking. It also covers Eudora nickname files and
 * settings, and Netscape-family address books and mail folders. Further tests check that a line
 * cut at the cap never yields a shortened address or folder. The FileReaders fixture writes files
 * under a temporary folder through WriteFixture and compares sorted relative paths. Importers are
 * built over a stores object, the platform's or a stub, and their collected pairs are compared
 * with PairsOf.
 */
#include "ImportFixtures.h"

#include "import/BoundedLineReader.h"
#include "import/EudoraImporter.h"
#include "import/FileList.h"
#include "import/ImporterAddresses.h"
#include "import/NetscapeImporter.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class FileReaders : public ::testing::Test
{
protected:
    // Any test on this fixture stops here if its temporary folder could not be made.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QString Path(const QString& relative) const { return QDir(m_folder.path()).filePath(relative); }
    QString Write(const QString& relative, const QByteArray& bytes) const
    {
        return WriteFixture(Path(relative), bytes);
    }
    // Sorted so that comparisons do not depend on the order in which the file list returns its
    // entries.
    QStringList Relative(const QStringList& files) const
    {
        QStringList names;
        for (const QString& file : files)
            names.append(QDir(m_folder.path()).relativeFilePath(file));
        names.sort();
        return names;
    }

    QTemporaryDir m_folder;
};

} // namespace

// With a cap of 8, "123456789" comes back as "12345678" marked cut, and its "9" is skipped so the
// next read gives "next". A CR before LF and a lone trailing CR are dropped and do not count
// toward the cap. A final line without newline is still read. Empty input gives no line, while
// "\n" gives one empty line. A 100000-byte line costs one cut line before "after".
TEST(BoundedLineReader, LongLinesAreCutAndTheirRestSkipped)
{
    // text, lines read, and which of them were cut (a line of exactly the cap's length is whole)
    const QList<std::tuple<QByteArray, QList<QByteArray>, QList<bool>>> cases{
        {"", {}, {}},
        {"\n", {""}, {false}},
        {"1234567\n12345678\n123456789\nnext",
         {"1234567", "12345678", "12345678", "next"},
         {false, false, true, false}},
        {"crlf\r\n\r\nlast\r", {"crlf", "", "last"}, {false, false, false}},
        {"12345678\r\n1234567\r\n12345678\r", {"12345678", "1234567", "12345678"}, {false, false, false}},
        {QByteArray(100000, 'x') + "\nafter\n", {"xxxxxxxx", "after"}, {true, false}},
    };
    for (const auto& [text, lines, cuts] : cases) {
        QByteArray bytes = text;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        TBoundedLineReader reader(buffer, 8);
        QList<QByteArray> read;
        QList<bool> cut;
        QByteArray line;
        while (reader.ReadLine(line)) {
            read.append(line);
            cut.append(reader.LastLineCut());
        }
        EXPECT_EQ(read, lines) << text.left(40).toStdString();
        EXPECT_EQ(cut, cuts) << text.left(40).toStdString();
    }
}

// Parts are trimmed and empty ones dropped. A comma splits only outside quotes, and a quote that
// never closes keeps the rest of the text as one part.
TEST(AddressListSplit, CommasInsideQuotedNamesDoNotSplit)
{
    const QList<std::pair<QString, QStringList>> cases{
        {"", {}},
        {" , ,", {}},
        {"a@b.cd", {"a@b.cd"}},
        {"a@b.cd, \"Doe, John\" <j@d.com>", {"a@b.cd", "\"Doe, John\" <j@d.com>"}},
        {"\"Open, quote <x@y.com>", {"\"Open, quote <x@y.com>"}},
        {"\"a\" <a@b.cd>,\"b\" <b@b.cd>", {"\"a\" <a@b.cd>", "\"b\" <b@b.cd>"}},
        // Three quotes in a part: the comma splits again (the running count is not one).
        {"\"a\"\"b, c@d.com", {"\"a\"\"b", "c@d.com"}},
    };
    for (const auto& [text, parts] : cases)
        EXPECT_EQ(SplitAddressList(text), parts) << text.toStdString();
}

// Addresses are lowercased and kept in order of first appearance. The first name seen is empty, so
// the later "'Ann' \"A\"" fills it as "Ann A" with the quotes removed, and "Other" then leaves it
// alone. A name of " * " becomes empty, surrounding spaces are trimmed, and "not an address" is
// rejected.
TEST(ImporterAddresses, NamesAreCleanedAndAddressesValidatedOnce)
{
    TImporterAddresses addresses;
    addresses.Add("Ann@Example.COM", "");
    addresses.Add("ann@example.com", "'Ann' \"A\"");
    addresses.Add("ann@example.com", "Other");
    addresses.Add("star@example.com", " * ");
    addresses.Add("not an address", "X");
    addresses.Add("bo@example.com", "  Bo  ");
    EXPECT_EQ(PairsOf(addresses),
              TPairs({{"ann@example.com", "Ann A"}, {"star@example.com", ""}, {"bo@example.com", "Bo"}}));
}

// Collect takes a folder, a suffix compared without case (".MAB" matches), a third flag, and
// whether to descend. Skipped are hidden files and folders, other suffixes, read-only files, the
// FIFO, the link to /dev/zero, and the folder reached again through sub/loop. With an empty suffix
// only names without a dot are taken, which leaves Inbox since ReadOnly is read-only.
TEST_F(FileReaders, FileListTakesOnlyVisibleWritablePlainFilesOfTheWantedKind)
{
    Write("top/a.MAB", "x");
    Write("top/.hidden.mab", "x");
    Write("top/b.txt", "x");
    Write("top/Inbox", "x");
    Write("top/readonly.mab", "x");
    Write("top/ReadOnly", "x");
    for (const char* readOnly : {"top/readonly.mab", "top/ReadOnly"})
        ASSERT_TRUE(QFile::setPermissions(Path(readOnly), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    Write("top/sub/c.mab", "x");
    Write("top/.dot/d.mab", "x");
    ASSERT_EQ(mkfifo(Path("top/pipe.mab").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(Path("top"), Path("top/sub/loop")));
    ASSERT_TRUE(QFile::link("/dev/zero", Path("top/zero.mab")));

    TFileList flat;
    flat.Collect(Path("top"), ".mab", false, false);
    EXPECT_EQ(Relative(flat.Files()), QStringList({"top/a.MAB"}));

    TFileList deep;
    deep.Collect(Path("top"), ".mab", false, true);
    EXPECT_EQ(Relative(deep.Files()), QStringList({"top/a.MAB", "top/sub/c.mab"}));

    TFileList noDot;
    noDot.Collect(Path("top"), QString(), false, false);
    EXPECT_EQ(Relative(noDot.Files()), QStringList({"top/Inbox"}));
}

// With the third flag set, files at the first two levels are taken. Below that, only a folder
// named Mail, in either case, is entered, and ImapMail is not. Inside Mail the walk goes further,
// down to Local Folders/Sent.
TEST_F(FileReaders, MailOnlyEntersOnlyMailTwoLevelsDown)
{
    Write("profiles/Top", "x");
    Write("profiles/p1/Level2", "x");
    Write("profiles/p1/Mail/Inbox", "x");
    Write("profiles/p1/Mail/Local Folders/Sent", "x");
    Write("profiles/p1/mail/Lower", "x");
    Write("profiles/p1/ImapMail/Skipped", "x");
    TFileList files;
    files.Collect(Path("profiles"), QString(), true, true);
    EXPECT_EQ(Relative(files.Files()),
              QStringList({"profiles/Top", "profiles/p1/Level2", "profiles/p1/Mail/Inbox",
                           "profiles/p1/Mail/Local Folders/Sent", "profiles/p1/mail/Lower"}));
}

// Paths are compared after normalising, so a trailing slash or "./" counts as the same folder; Add
// reports whether the folder was new and refuses an empty path.
TEST(FolderList, EachFolderOnce)
{
    TFolderList folders;
    EXPECT_TRUE(folders.Add("/a/b"));
    EXPECT_FALSE(folders.Add("/a/b/"));
    EXPECT_FALSE(folders.Add("/a/./b"));
    EXPECT_TRUE(folders.Add("/a/c"));
    EXPECT_FALSE(folders.Add(""));
    EXPECT_EQ(folders.Count(), 2);
}

// Each alias line gives a nickname and its address, and the line right after it supplies the
// display name from <name:...>. An alias with two addresses is dropped and "*" gives an empty
// name. A line not starting with "alias" is ignored along with its note. p keeps an empty name
// because the next line is another alias. Leading spaces, CRLF, extra spaces and upper case are
// all handled.
TEST_F(FileReaders, NicknameFileNamesEachAliasFromTheLineAfterIt)
{
    const QString file = Write("Nickname/nick.txt", "alias ann ann@example.com\r\n"
                                                    "note ann <name:Ann Smith><phone:1>\n"
                                                    "alias two a@example.com b@example.com\n"
                                                    "note two <name:Both>\n"
                                                    "alias star star@example.com\n"
                                                    "note star <name:*>\n"
                                                    "not an alias x@example.com\n"
                                                    "note x <name:X>\n"
                                                    "alias p p@example.com\n"
                                                    "alias q q@example.com\n"
                                                    "note q <name:Q>\n"
                                                    "  alias last  Last@Example.com  \n");
    TEudoraImporter eudora(Platform().ForeignMailStores());
    eudora.ReadNicknameFile(file);
    EXPECT_EQ(PairsOf(eudora.Addresses()), TPairs({{"ann@example.com", "Ann Smith"},
                                                   {"star@example.com", ""},
                                                   {"p@example.com", ""},
                                                   {"q@example.com", "Q"},
                                                   {"last@example.com", ""}}));
}

// ExtraNicknameFolders reads ExtraNicknameDirs only from the [settings] section, matched without
// case and allowing spaces around the key. The value splits at commas and semicolons, and parts
// are trimmed with empty ones dropped, so "nowhere" under [Other] is ignored. In the folders
// ".txt" is matched without case, "hidden.TXT.bak" is not read, and the plain "<name:One>" line
// after alias a still names it.
TEST_F(FileReaders, NicknameFoldersComeFromTheFolderAndEudoraIni)
{
    Write("data/Nickname/one.txt", "alias a one@example.com\n<name:One>\n");
    Write("data/Nickname/hidden.TXT.bak", "alias b nope@example.com\n");
    Write("extra1/two.TXT", "alias b two@example.com\n");
    Write("extra2/three.txt", "alias c three@example.com\n");
    Write("data/eudora.ini", "[Other]\nExtraNicknameDirs=" + Path("nowhere").toUtf8() +
                                 "\n[settings]\n  ExtraNicknameDirs = " + Path("extra1").toUtf8() + " , " +
                                 Path("extra2").toUtf8() + ";;\n");
    EXPECT_EQ(ExtraNicknameFolders(Path("data/eudora.ini")), QStringList({Path("extra1"), Path("extra2")}));
    EXPECT_TRUE(ExtraNicknameFolders(Path("data/missing.ini")).isEmpty());

    TEudoraImporter eudora(Platform().ForeignMailStores());
    eudora.ReadNicknameFolders({Path("data/Nickname"), Path("extra1"), Path("extra2"), Path("extra1/")});
    EXPECT_EQ(PairsOf(eudora.Addresses()),
              TPairs({{"one@example.com", "One"}, {"two@example.com", ""}, {"three@example.com", ""}}));
}

namespace {

// Eudora as the desktop reports it: a data folder, one registered folder and its mail-folder texts.
class TEudoraStores final : public TForeignMailStores
{
public:
    QString dataFolder;
    QStringList registered;
    void ReadOutlook(bool, const TAddressPairSink&, const TAddressPairSink&) const override {}
    void ReadWindowsAddressBook(const TAddressPairSink&) const override {}
    QString OutlookExpressStoreFolder() const override { return {}; }
    QString EudoraDataFolder() const override { return dataFolder; }
    void ReadEudoraMailFolders(const TAddressListSink& list) const override
    {
        list("\"Mail, Folder\" <folder@example.com>, plain@example.com");
    }
    QStringList EudoraRegisteredDataFolders() const override { return registered; }
};

} // namespace

// Without a data folder, Run(true) yields only the mail-folder list, split into two pairs with
// "Mail, Folder" unquoted, and the registered folder is not read. With a data folder, Run(false)
// reads that folder's Nickname files but not the extra folder named in its own eudora.ini. It then
// reads the registered folder's top-level files, its Nickname folder and the extra folder from its
// eudora.ini, and no mail-folder pairs come in.
TEST_F(FileReaders, EudoraReadsItsDataFolderAndRegisteredFolders)
{
    Write("data/Nickname/a.txt", "alias a data@example.com\n");
    Write("data/eudora.ini", "[Settings]\nExtraNicknameDirs=" + Path("unread").toUtf8() + "\n");
    Write("unread/u.txt", "alias u unread@example.com\n");
    Write("second/top.txt", "alias t top@example.com\n");
    Write("second/Nickname/n.txt", "alias n nick@example.com\n");
    Write("second/eudora.ini", "[Settings]\nExtraNicknameDirs=" + Path("extra").toUtf8() + "\n");
    Write("extra/e.txt", "alias e extra@example.com\n");
    TEudoraStores stores;
    stores.registered = {Path("second")};

    TEudoraImporter unreachable(stores);
    unreachable.Run(true);
    EXPECT_EQ(PairsOf(unreachable.Addresses()),
              TPairs({{"folder@example.com", "Mail, Folder"}, {"plain@example.com", ""}}));

    stores.dataFolder = Path("data");
    TEudoraImporter eudora(stores);
    eudora.Run(false);
    EXPECT_EQ(PairsOf(eudora.Addresses()), TPairs({{"data@example.com", ""},
                                                   {"top@example.com", ""},
                                                   {"nick@example.com", ""},
                                                   {"extra@example.com", ""}}));
}

TEST_F(FileReaders, AddressBookTakesValidValuesOnly)
{
    Write("p/abook.mab", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n"
                         "<(80=cn)(81=PrimaryEmail)(82=Ann@Example.com)(83=+49 30 1234)(84=2003-06-03)"
                         "(85= bo@example.com )(86=ann@example.com)(87=broken@example.com\n");
    Write("p/.hidden.mab", "(90=hidden@example.com)");
    TNetscapeImporter netscape;
    netscape.ReadProfileFolder(Path("p"), false);
    EXPECT_EQ(PairsOf(netscape.Addresses()), TPairs({{"ann@example.com", ""}, {"bo@example.com", ""}}));
}

// The 8 MiB value is dropped, and reading picks up again at the next value, which is kept.
TEST_F(FileReaders, AddressBookValueWithoutEndIsBoundedAndDropped)
{
    QByteArray huge = "(1=";
    huge.append(QByteArray(8 * 1024 * 1024, 'a'));
    huge.append("@example.com)(2=ok@example.com)");
    Write("p/big.mab", huge);
    TNetscapeImporter netscape;
    netscape.ReadAddressBook(Path("p/big.mab"));
    EXPECT_EQ(PairsOf(netscape.Addresses()), TPairs({{"ok@example.com", ""}}));
}

// Header names match without case and even with leading spaces, while Cc, a "To:" inside a Subject
// and the "From -" separator give nothing. Lines in the body count as well. A From line without an
// address gives nothing, and a name in parentheses after the address is taken. Folders under
// ImapMail are not read.
TEST_F(FileReaders, MailFolderToAndFromLinesAreAddressLists)
{
    QByteArray mbox = "From - Mon Jan 1 00:00:00 2001\n"
                      "FROM: \"Doe, John\" <John@Example.com>\n"
                      "  to: ann@example.com, \"Bo, B\" <bo@example.com>\n"
                      "Cc: cc@example.com\n"
                      "Subject: To: subject@example.com\n"
                      "\n";
    // An endless body line: only its beginning is looked at, and what follows it is read normally.
    mbox.append("To: long@example.com, " + QByteArray(1024 * 1024, 'x') + "\n");
    mbox.append("From: Last (Last One) \n");
    mbox.append("From: last@example.com (Last One)\n");
    Write("tb/p1/Mail/Local Folders/Inbox", mbox);
    Write("tb/p1/ImapMail/imap/INBOX", "From: imap@example.com\n");

    TNetscapeImporter netscape;
    netscape.ReadProfileFolder(Path("tb"), true);
    EXPECT_EQ(PairsOf(netscape.Addresses()), TPairs({{"john@example.com", "Doe, John"},
                                                     {"ann@example.com", ""},
                                                     {"bo@example.com", "Bo, B"},
                                                     {"long@example.com", ""},
                                                     {"last@example.com", "Last One"}}));

    // With false the same profile yields nothing, since it holds no address book.
    TNetscapeImporter bookOnly;
    bookOnly.ReadProfileFolder(Path("tb"), false);
    EXPECT_EQ(bookOnly.Addresses().Count(), 0);
}

// A line longer than the cap loses its end, which may fall inside an address: "victim@example.com" cut to
// "victim@example.co" still looks valid and must not be collected.
TEST_F(FileReaders, ALineCutAtTheCapGivesNoCutAddressOrFolder)
{
    const qint64 cap = TBoundedLineReader::kDefaultMaxLine;
    const QByteArray cutVictim = "victim@example.co";
    QByteArray toLine = "To: ";
    while (toLine.size() + 15 + cutVictim.size() <= cap)
        toLine += "f@example.com, ";
    toLine +=
        QByteArray(cap - toLine.size() - cutVictim.size(), ' ') + "victim@example.com, after@example.com";
    ASSERT_EQ(toLine.left(cap).right(cutVictim.size()), cutVictim);
    Write("tb/p/Mail/Inbox", toLine + "\nFrom: whole@example.com\n");
    TNetscapeImporter netscape;
    netscape.ReadProfileFolder(Path("tb"), true);
    EXPECT_EQ(PairsOf(netscape.Addresses()), TPairs({{"f@example.com", ""}, {"whole@example.com", ""}}));

    const QByteArray aliasStart = "alias n ";
    // 8 + (cap - 19) + 12 makes cap + 1 bytes, so the cap removes just the final "m"; the alias
    // and its note "Cut" are dropped, while the next alias is read normally.
    const QByteArray longAlias = aliasStart +
                                 QByteArray(cap - aliasStart.size() - QByteArray("@example.co").size(), 'a') +
                                 "@example.com";
    Write("Nickname/long.txt",
          longAlias + "\nnote n <name:Cut>\nalias ok ok@example.com\nnote ok <name:Ok>\n");
    TEudoraImporter eudora(Platform().ForeignMailStores());
    eudora.ReadNicknameFile(Path("Nickname/long.txt"));
    EXPECT_EQ(PairsOf(eudora.Addresses()), TPairs({{"ok@example.com", "Ok"}}));

    // Likewise a folder of "eudora.ini" cut to the path of another one.
    const QByteArray key = "ExtraNicknameDirs=";
    const QByteArray cutFolder = Path("extra").toUtf8();
    // The bytes before "1" add up to exactly cap, so the cut leaves Path("extra") where the line
    // names Path("extra1"); only the whole folder survives.
    Write("data/eudora.ini",
          "[Settings]\n" + key + Path("whole").toUtf8() + ";" +
              QByteArray(cap - key.size() - cutFolder.size() - Path("whole").size() - 1, ';') + cutFolder +
              "1\n");
    EXPECT_EQ(ExtraNicknameFolders(Path("data/eudora.ini")), QStringList({Path("whole")}));
}

TEST(NetscapeImporter, ProfileFoldersOfTheMozillaFamily)
{
    // The three profile folders under the given home path, in this order.
    EXPECT_EQ(MozillaProfileFolders("/home/u"),
              QStringList({"/home/u/.thunderbird", "/home/u/.mozilla-thunderbird", "/home/u/.mozilla"}));
}
