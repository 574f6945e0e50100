/*
 * Collects Eudora addresses into m_addresses. Run first hands each mail-folder address list from
 * the platform stores to the address set when asked to. When a data folder is known, it then
 * builds a folder list: the data folder's "Nickname" folder, plus, for each registered data
 * folder, the folder itself, its "Nickname" sub-folder and the extra folders its eudora.ini names.
 * It reads every ".txt" file found in those folders. A nickname file goes through a bounded line
 * reader, and each alias address is held until the following line gives its name.
 */
#include "import/EudoraImporter.h"

#include "import/BoundedLineReader.h"
#include "import/FileList.h"
#include "import/ImportReport.h"
#include "storage/TextCodec.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace {

// The match is case-sensitive and needs the blank, so a line such as "Alias x y" or "alias" alone
// is not an alias line.
const QLatin1String kAliasPrefix("alias ");
const QLatin1String kNameTag("<name:");

// The address of an "alias <nickname> <address>" line.
QString AliasAddress(const QString& line)
{
    const QString rest = line.mid(kAliasPrefix.size());
    const qsizetype blank = rest.indexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
}

QString NicknameName(const QString& line)
{
    // Example: "<name:Bob Smith>" gives "Bob Smith". Without a closing ">" the rest of the line is
    // taken, and without the tag the name is empty.
    const qsizetype tag = line.indexOf(kNameTag);
    if (tag < 0)
        return {};
    const qsizetype start = tag + kNameTag.size();
    const qsizetype end = line.indexOf(QLatin1Char('>'), start);
    return line.mid(start, end < 0 ? -1 : end - start);
}

} // namespace

QStringList ExtraNicknameFolders(const QString& iniPath)
{
    QFile file(iniPath);
    if (!OpenPlainFile(file))
        return {};
    TBoundedLineReader reader(file);
    QByteArray raw;
    bool inSettings = false;
    QString value;
    bool valueCut = false;
    // A "[...]" line switches the Settings flag on or off, so a key of the same name in another
    // section is ignored. The key is compared in any case, and equals > 0 skips a line starting
    // with "=". Only the first match counts.
    while (reader.ReadLine(raw)) {
        const QString line = DecodeDataText(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inSettings = line.mid(1, line.size() - 2)
                             .trimmed()
                             .compare(QLatin1String("Settings"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inSettings && equals > 0 &&
            line.left(equals).trimmed().compare(QLatin1String("ExtraNicknameDirs"), Qt::CaseInsensitive) ==
                0) {
            value = line.mid(equals + 1).trimmed();
            valueCut = reader.LastLineCut();
            break;
        }
    }
    // Example: "C:\a,D:\b;" splits into "C:\a", "D:\b" and "", and the empty part is dropped
    // below. An absent value splits into one empty part, which yields an empty list.
    QStringList parts = value.replace(QLatin1Char(','), QLatin1Char(';')).split(QLatin1Char(';'));
    if (valueCut)
        parts.removeLast(); // cut at the line cap: a part of some other folder's path
    QStringList folders;
    for (const QString& part : std::as_const(parts))
        if (!part.trimmed().isEmpty())
            folders.append(part.trimmed());
    return folders;
}

// Only a reference is kept: the stores must outlive the importer.
TEudoraImporter::TEudoraImporter(const TForeignMailStores& stores) : m_stores(stores) {}

void TEudoraImporter::Run(bool includeMailFolders)
{
    // Mail folders are read even when no data folder is known; the nickname files are not.
    const QString dataFolder = m_stores.EudoraDataFolder();
    if (includeMailFolders)
        m_stores.ReadEudoraMailFolders([this](const QString& list) { m_addresses.AddAddressList(list); });
    if (dataFolder.isEmpty())
        return;
    ReadNicknameFolders(NicknameFolders(dataFolder));
}

QStringList TEudoraImporter::NicknameFolders(const QString& dataFolder) const
{
    // The list may name a folder twice, for example a data folder that is also registered.
    // ReadNicknameFolders reads such a folder once.
    QStringList folders{QDir(dataFolder).filePath(QStringLiteral("Nickname"))};
    for (const QString& registered : m_stores.EudoraRegisteredDataFolders()) {
        const QDir folder(registered);
        folders << registered << folder.filePath(QStringLiteral("Nickname"))
                << ExtraNicknameFolders(folder.filePath(QStringLiteral("eudora.ini")));
    }
    return folders;
}

void TEudoraImporter::ReadNicknameFolders(const QStringList& folders)
{
    // Duplicates are found by cleaned path, so "a/b/" and "a/b" count once. Two spellings reached
    // through a link are still two folders.
    TFolderList unique;
    for (const QString& folder : folders)
        unique.Add(folder);
    for (int i = 0; i < unique.Count(); ++i) {
        TFileList files;
        // Not recursive: only files directly inside the folder whose name ends in ".txt" in any
        // case.
        files.Collect(unique.Items(i), QStringLiteral(".txt"), false, false);
        for (const QString& path : files.Files())
            ReadNicknameFile(path);
    }
}

void TEudoraImporter::ReadNicknameFile(const QString& path)
{
    QFile file(path);
    if (!OpenPlainFile(file))
        return;
    // An alias line takes its name from the line after it. The lines are not taken in fixed pairs: an entry
    // without a name line would otherwise shift every later pair and lose every second alias.
    TBoundedLineReader reader(file);
    QByteArray raw;
    // On a cut alias line the pending value is an empty string, so the following name line is
    // still consumed and not taken for another entry.
    std::optional<QString> pendingAddress;
    while (reader.ReadLine(raw)) {
        const QString line = DecodeDataText(raw).trimmed();
        if (line.startsWith(kAliasPrefix)) {
            if (pendingAddress)
                m_addresses.Add(*pendingAddress, QString());
            // The address ends an alias line: one cut at the cap has lost the address's end.
            pendingAddress = reader.LastLineCut() ? QString() : AliasAddress(line);
        } else if (pendingAddress) {
            // Whatever line follows an alias gives its name, empty when it has no "<name:" tag.
            m_addresses.Add(*pendingAddress, NicknameName(line));
            pendingAddress.reset();
        }
    }
    // A last alias with no line after it is kept without a name.
    if (pendingAddress)
        m_addresses.Add(*pendingAddress, QString());
}
