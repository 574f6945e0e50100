/*
 * Reads the Mozilla-family files for addresses. Run visits each profile folder, and
 * ReadProfileFolder hands every .mab book to ReadAddressBook and, with mail folders, every mail
 * file to ReadMailFolder. Books are read in 64 KiB chunks through a scanner whose state lasts
 * across chunks. Mail files are read one capped line at a time. Both feed the same m_addresses,
 * whose merging drops duplicates across all files.
 */
#include "import/NetscapeImporter.h"

#include "import/BoundedLineReader.h"
#include "import/FileList.h"
#include "import/ImportReport.h"
#include "storage/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Bounds the memory of one book read whatever the file's size.
constexpr qint64 kChunkSize = 64 * 1024;

// The .mab scan: "=" opens a value (dropping whatever was collected), ")" closes an open one.
class TMabValueScanner
{
public:
    explicit TMabValueScanner(TImporterAddresses& addresses) : m_addresses(addresses) {}

    // The state is kept between calls, so a value split across two chunks is still joined. An "="
    // inside an open value restarts it.
    void Feed(const QByteArray& chunk)
    {
        for (const char c : chunk) {
            if (c == '=') {
                m_open = true;
                m_value.clear();
                m_tooLong = false;
            } else if (m_open && c == ')') {
                if (!m_tooLong)
                    m_addresses.Add(QString::fromLatin1(m_value).trimmed().toLower(), QString());
                m_open = false;
            } else if (m_open) {
                // Once the cap is reached, the rest is discarded and the whole value is dropped at
                // its ")", instead of keeping a truncated one.
                if (m_value.size() < TNetscapeImporter::kMaxValueLength)
                    m_value.append(c);
                else
                    m_tooLong = true;
            }
        }
    }

private:
    TImporterAddresses& m_addresses;
    QByteArray m_value;
    bool m_open = false;
    bool m_tooLong = false;
};

// The first five bytes after leading blanks, lower-cased.
QByteArray LineStart(const QByteArray& raw)
{
    // Skips spaces and every control byte, since those are all at or below ' '. For example, "
    // \tFrom: a@b" gives "from:".
    qsizetype start = 0;
    while (start < raw.size() && static_cast<unsigned char>(raw[start]) <= ' ')
        ++start;
    return raw.mid(start, 5).toLower();
}

bool StartsWithHeader(const QString& line, QLatin1String header)
{
    return line.startsWith(header, Qt::CaseInsensitive);
}

} // namespace

QStringList MozillaProfileFolders(const QString& homeFolder)
{
    const QDir home(homeFolder);
    // These are only candidates: ReadProfileFolder skips any that is not a folder.
    return {home.filePath(QStringLiteral(".thunderbird")),
            home.filePath(QStringLiteral(".mozilla-thunderbird")), home.filePath(QStringLiteral(".mozilla"))};
}

void TNetscapeImporter::Run(const QStringList& profileFolders, bool includeMailFolders)
{
    for (const QString& folder : profileFolders)
        ReadProfileFolder(folder, includeMailFolders);
}

void TNetscapeImporter::ReadProfileFolder(const QString& profileFolder, bool includeMailFolders)
{
    if (!QFileInfo(profileFolder).isDir())
        return;
    TFileList books;
    books.Collect(profileFolder, QStringLiteral(".mab"), false, true);
    for (const QString& path : books.Files())
        ReadAddressBook(path);
    if (!includeMailFolders)
        return;
    TFileList mailFolders;
    mailFolders.Collect(profileFolder, QString(), true, true);
    for (const QString& path : mailFolders.Files())
        ReadMailFolder(path);
}

void TNetscapeImporter::ReadAddressBook(const QString& mabPath)
{
    QFile file(mabPath);
    if (!OpenPlainFile(file))
        return;
    TMabValueScanner scanner(m_addresses);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kChunkSize);
        // A read error returns no bytes while atEnd stays false, so stopping here keeps the loop
        // from spinning.
        if (chunk.isEmpty())
            return;
        scanner.Feed(chunk);
    }
}

void TNetscapeImporter::ReadMailFolder(const QString& mboxPath)
{
    QFile file(mboxPath);
    if (!OpenPlainFile(file))
        return;
    TBoundedLineReader reader(file);
    QByteArray raw;
    const QLatin1String to("To:");
    const QLatin1String from("From:");
    while (reader.ReadLine(raw)) {
        // Most lines of a mail folder are body text: test their first bytes before decoding them.
        const QByteArray head = LineStart(raw);
        // "to:" is three bytes, so only the start of the five is compared. The mbox separator line
        // "From " gives "from " and is skipped.
        if (!head.startsWith("to:") && head != "from:")
            continue;
        const QString line = DecodeDataText(raw).trimmed();
        const bool cut = reader.LastLineCut();
        // The prefix is matched again on the decoded, trimmed text, and the header name is cut off
        // by its length. For example, "To: a@b" leaves "a@b".
        if (StartsWithHeader(line, to))
            m_addresses.AddAddressList(line.mid(to.size()).trimmed(), cut);
        else if (StartsWithHeader(line, from))
            m_addresses.AddAddressList(line.mid(from.size()).trimmed(), cut);
    }
}
