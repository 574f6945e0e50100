/*
 * Finds Thunderbird's two book files below each existing profile folder and reads each through
 * Qt's SQLite driver. Each read gets its own uniquely named connection, opened read-only as an
 * immutable URI. The rows of the properties table come ordered by card, and TCardCollector turns
 * each card into address/name pairs for the sink. A failure to open or query is reported through
 * ReportImportProblem, but any cards already handed on stay delivered.
 */
#include "import/ThunderbirdAddressBooks.h"

#include "import/FileList.h"
#include "import/ImportReport.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString kPersonalBook = QStringLiteral("abook.sqlite");
const QString kCollectedBook = QStringLiteral("history.sqlite");

// The rows are ordered by card, so one card is complete when the next begins: memory stays bounded whatever
// the size of the book.
class TCardCollector
{
public:
    explicit TCardCollector(const TAddressPairSink& add) : m_add(add) {}

    // The first call also flushes, which is harmless since nothing is held yet. A row other than
    // the two address names is taken as the display name, since the query selects only three
    // names.
    void Take(const QString& card, const QString& name, const QString& value)
    {
        if (card != m_card) {
            Flush();
            m_card = card;
        }
        if (name == QLatin1String("PrimaryEmail"))
            m_primary = value;
        else if (name == QLatin1String("SecondEmail"))
            m_second = value;
        else
            m_displayName = value;
    }

    // Both addresses of a card get the same display name. The card's fields are cleared so that
    // nothing carries over into the next card.
    void Flush()
    {
        if (!m_primary.isEmpty())
            m_add(m_primary, m_displayName);
        if (!m_second.isEmpty())
            m_add(m_second, m_displayName);
        m_primary.clear();
        m_second.clear();
        m_displayName.clear();
    }

private:
    // Held by reference: the sink must outlive the collector, which holds within ReadCards.
    const TAddressPairSink& m_add;
    QString m_card;
    QString m_primary;
    QString m_second;
    QString m_displayName;
};

QString ImmutableFileUri(const QString& path)
{
    // The absolute path makes the URI independent of the working folder. FullyEncoded
    // percent-encodes characters such as spaces.
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    url.setQuery(QStringLiteral("immutable=1"));
    return url.toString(QUrl::FullyEncoded);
}

QString NewConnectionName()
{
    // Qt keeps connections by name, and a reused name would replace a connection still in use. The
    // atomic counter gives every call a new name; relaxed order suffices since only uniqueness
    // matters.
    static QAtomicInteger<int> counter;
    return QStringLiteral("siftgate-import-%1").arg(counter.fetchAndAddRelaxed(1));
}

// False (with the reason) when the file is not an address book that can be read.
bool ReadCards(QSqlDatabase& database, const TAddressPairSink& add, QString& reason)
{
    QSqlQuery query(database);
    // Forward-only lets the driver drop each row once it has been read.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT card, name, value FROM properties "
                                   "WHERE name IN ('PrimaryEmail', 'SecondEmail', 'DisplayName') "
                                   "ORDER BY card"))) {
        reason = query.lastError().text();
        return false;
    }
    TCardCollector cards(add);
    while (query.next())
        cards.Take(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
    cards.Flush();
    // Cards read before the fault have already reached the sink.
    if (query.lastError().isValid()) { // damage inside the pages ends the read
        reason = query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

QStringList ThunderbirdAddressBookFiles(const QStringList& profileFolders)
{
    QStringList books;
    for (const QString& folder : profileFolders) {
        if (!QFileInfo(folder).isDir())
            continue;
        TFileList files;
        files.Collect(folder, QStringLiteral(".sqlite"), false, true);
        for (const QString& path : files.Files()) {
            const QString name = QFileInfo(path).fileName();
            // The match is on the exact file name, so other .sqlite files of the profile are
            // skipped.
            if (name == kPersonalBook || name == kCollectedBook)
                books.append(path);
        }
    }
    return books;
}

void ReadThunderbirdAddressBook(const QString& path, const TAddressPairSink& add)
{
    if (!QFileInfo(path).isFile())
        return;
    const QString connection = NewConnectionName();
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        database.setDatabaseName(ImmutableFileUri(path));
        QString reason;
        if (!database.open())
            reason = database.lastError().text();
        else
            ReadCards(database, add, reason);
        // A non-empty reason, from opening or from ReadCards, is the only sign of failure here.
        if (!reason.isEmpty())
            ReportImportProblem(path, QStringLiteral("not a readable address book: ") + reason);
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
}
