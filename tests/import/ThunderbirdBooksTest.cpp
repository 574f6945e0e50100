/*
 * Tests reading Thunderbird address books: finding the book files of each profile, turning
 * properties rows into address and name pairs, reading a locked book without waiting, and getting
 * nothing harmful from files that are not books. TBookWriter creates SQLite files with the
 * card/name/value properties table through a named Qt connection and stands in for the mail
 * program holding the file. ReadBook gathers what the reader delivers into pairs in delivery
 * order.
 */
#include "ImportFixtures.h"

#include "import/ThunderbirdAddressBooks.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One row of the properties table: rows sharing a card make up one contact, and name is the
// property key.
struct TProperty
{
    const char* card;
    const char* name;
    const char* value;
};

// A writable connection to a book file, as Thunderbird holds one.
class TBookWriter
{
public:
    // The connection name is derived from the path, so writers on different files can be open in
    // one test; two writers on the same path would share a name.
    explicit TBookWriter(const QString& path) : m_name(QStringLiteral("writer-%1").arg(path))
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", m_name);
        database.setDatabaseName(path);
        EXPECT_TRUE(database.open());
    }
    // The temporary handle from database() dies at the end of its statement, so no handle is left
    // when the connection is removed.
    ~TBookWriter()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    void Exec(const QString& statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        // The driver's error text is attached so a failing statement shows why it failed.
        EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }

    void CreateBook(const QList<TProperty>& properties)
    {
        Exec("CREATE TABLE properties (card TEXT, name TEXT, value TEXT)");
        for (const TProperty& p : properties)
            Exec(QStringLiteral("INSERT INTO properties VALUES ('%1', '%2', '%3')")
                     .arg(p.card, p.name, p.value));
    }

private:
    QString m_name;
};

TPairs ReadBook(const QString& path)
{
    TPairs pairs;
    ReadThunderbirdAddressBook(path, [&](const QString& a, const QString& n) { pairs.append({a, n}); });
    return pairs;
}

class ThunderbirdBooks : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QString Path(const QString& relative) const { return QDir(m_folder.path()).filePath(relative); }

    QTemporaryDir m_folder;
};

} // namespace

// Only abook.sqlite and history.sqlite count as books; places.sqlite is skipped even though it has
// a properties table. The second, non-existent root adds nothing. Ann's DisplayName applies to
// both her primary and second email, Company yields no pair, and bo@ has no name.
TEST_F(ThunderbirdBooks, PersonalAndCollectedBooksOfEveryProfile)
{
    QDir().mkpath(Path(".thunderbird/abc.default"));
    QDir().mkpath(Path(".thunderbird/def.work"));
    {
        TBookWriter personal(Path(".thunderbird/abc.default/abook.sqlite"));
        personal.CreateBook({{"c1", "DisplayName", "Ann Smith"},
                             {"c2", "PrimaryEmail", "bo@example.com"},
                             {"c1", "PrimaryEmail", "ann@example.com"},
                             {"c1", "SecondEmail", "ann@home.example.com"},
                             {"c1", "Company", "ACME"}});
        TBookWriter collected(Path(".thunderbird/def.work/history.sqlite"));
        collected.CreateBook({{"h1", "PrimaryEmail", "seen@example.com"}, {"h1", "DisplayName", "Seen"}});
        TBookWriter other(Path(".thunderbird/abc.default/places.sqlite"));
        other.CreateBook({{"x", "PrimaryEmail", "other@example.com"}});
    }

    QStringList books = ThunderbirdAddressBookFiles({Path(".thunderbird"), Path(".mozilla-thunderbird")});
    // The file list is sorted before comparison, because the test does not depend on the order in
    // which the files are returned.
    books.sort();
    ASSERT_EQ(books, QStringList({Path(".thunderbird/abc.default/abook.sqlite"),
                                  Path(".thunderbird/def.work/history.sqlite")}));
    EXPECT_EQ(ReadBook(books[0]), TPairs({{"ann@example.com", "Ann Smith"},
                                          {"ann@home.example.com", "Ann Smith"},
                                          {"bo@example.com", ""}}));
    EXPECT_EQ(ReadBook(books[1]), TPairs({{"seen@example.com", "Seen"}}));
}

// The writer holds an exclusive lock with an uncommitted insert. The read must return promptly
// with only the committed card, whose name is blank, and COMMIT releases the lock before the
// writer is destroyed.
TEST_F(ThunderbirdBooks, ABookLockedByItsProgramIsReadWithoutWaiting)
{
    const QString path = Path("abook.sqlite");
    TBookWriter thunderbird(path);
    thunderbird.CreateBook({{"c1", "PrimaryEmail", "ann@example.com"}});
    thunderbird.Exec("PRAGMA locking_mode = EXCLUSIVE");
    thunderbird.Exec("BEGIN EXCLUSIVE");
    thunderbird.Exec("INSERT INTO properties VALUES ('c2', 'PrimaryEmail', 'pending@example.com')");

    EXPECT_EQ(ReadBook(path), TPairs({{"ann@example.com", ""}}));
    thunderbird.Exec("COMMIT");
}

// A file of a book's name that is no address book is written to the journal once, with the file and why.
TEST_F(ThunderbirdBooks, ABookThatCannotBeReadIsReportedOnce)
{
    const QString path = WriteFixture(Path("abook.sqlite"), "not a database at all");
    // The capture starts after the fixture is written, so only the reader's own messages are
    // counted.
    TJournalCapture journal;
    EXPECT_TRUE(ReadBook(path).isEmpty());
    ASSERT_EQ(TJournalCapture::Lines().size(), 1) << TJournalCapture::Lines().join(u'\n').toStdString();
    EXPECT_TRUE(TJournalCapture::Lines()[0].startsWith(
        QStringLiteral("Address import: %1: not a readable address book: ").arg(path)))
        << TJournalCapture::Lines()[0].toStdString();
}

// A foreign table, plain text, an empty file and a missing path must all give nothing. Truncated
// and scrambled copies of a valid book may give nothing or the single real card, but the read must
// end.
TEST_F(ThunderbirdBooks, CorruptOrForeignFilesContributeNothing)
{
    {
        TBookWriter foreign(Path("foreign.sqlite"));
        foreign.Exec("CREATE TABLE cards (email TEXT)");
        foreign.Exec("INSERT INTO cards VALUES ('x@example.com')");
        TBookWriter valid(Path("valid.sqlite"));
        valid.CreateBook({{"c1", "PrimaryEmail", "ann@example.com"}});
    }
    QFile validFile(Path("valid.sqlite"));
    ASSERT_TRUE(validFile.open(QIODevice::ReadOnly));
    const QByteArray validBytes = validFile.readAll();
    QByteArray scrambled = validBytes;
    // Flipping every seventh byte from offset 100 leaves SQLite's 100-byte file header intact, so
    // the file still opens as a database but its pages are damaged.
    for (qsizetype i = 100; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5A);

    WriteFixture(Path("text.sqlite"), "not a database at all");
    WriteFixture(Path("empty.sqlite"), "");
    WriteFixture(Path("truncated.sqlite"), validBytes.left(validBytes.size() / 2));
    WriteFixture(Path("scrambled.sqlite"), scrambled);

    for (const char* name : {"foreign.sqlite", "text.sqlite", "empty.sqlite", "missing.sqlite"})
        EXPECT_TRUE(ReadBook(Path(name)).isEmpty()) << name;
    // Damage inside the pages: whatever comes back must be a card of the book, and the read ends.
    for (const char* name : {"truncated.sqlite", "scrambled.sqlite"}) {
        const TPairs pairs = ReadBook(Path(name));
        EXPECT_TRUE(pairs.isEmpty() || pairs == TPairs({{"ann@example.com", ""}})) << name;
    }
    // Reading a missing path must not create the file.
    EXPECT_FALSE(QFile::exists(Path("missing.sqlite")));
}
