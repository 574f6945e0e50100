/*
 * Keeps an enciphered INI file in memory. Loading reads the bytes, runs them through CipherBuffer
 * and checks that they start with the validator. It then cuts the text at the first zero byte,
 * decodes it and parses it into m_sections, a std::list of sections in file order, and m_index,
 * which maps each case-folded name to that name's sections. Every read or write first calls
 * EnsureLoaded, which raises EInvalidPassword while a file on disk fails validation. UpdateFile
 * runs the other way: it builds the text, puts the validator before it, encodes it as UTF-8, runs
 * CipherBuffer on it and replaces the file atomically.
 */
#include "storage/uSecretIniFile.h"

#include "common/uAtomicFile.h"
#include "storage/uSecurityCommon.h"
#include "storage/uTextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Index of the "=" that ends a line's name part; -1 when the line has none (and so no name).
qsizetype NameEnd(const QString& line)
{
    // Only the first "=" counts, so a value may itself hold "=": in "Pass=a=b" the name is "Pass"
    // and the value is "a=b".
    return line.indexOf(QLatin1Char('='));
}

bool LineHasName(const QString& line, const QString& key)
{
    const qsizetype end = NameEnd(line);
    // A line without "=" has no name and so never matches a key, whatever the key is.
    return end >= 0 && QStringView(line).left(end).compare(key, Qt::CaseInsensitive) == 0;
}

// A line break or zero byte inside a stored text would end its line (or the whole file) on the next read
// and let the rest pose as further keys or sections: such characters are stored as blanks.
QString SingleLine(QString text)
{
    // For example "a\r\nb" is stored as "a  b": each break character becomes its own blank.
    for (QChar& c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return text;
}

bool IsHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString FoldedName(const QString& name)
{
    // Folding puts "Foo" and "FOO" under one index key, which matches the case-insensitive
    // comparison used everywhere else.
    return name.toCaseFolded();
}

// Calls lineFound for every line of the text, split at CR LF, a lone CR or a lone LF.
template <class Callback>
void ForEachLine(const QString& text, Callback lineFound)
{
    const QChar* chars = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    // Tracing "a\r\nb\rc\n" gives "a", "b" and "c". An empty line between two breaks gives an
    // empty string, and the final break adds no empty line.
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = chars[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lineFound(text.mid(start, i - start));
        // CR LF is one break. Without this skip the LF would end a second, empty line.
        if (c == QLatin1Char('\r') && i + 1 < size && chars[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // The last line needs no break after it. Text that ends in a break adds nothing here.
    if (start < size)
        lineFound(text.mid(start));
}

} // namespace

EInvalidPassword::EInvalidPassword() : ESiftGate(QStringLiteral("Invalid password or file format")) {}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString LineName(const QString& line)
{
    const qsizetype end = NameEnd(line);
    return end >= 0 ? line.left(end) : QString();
}

// ---- TCustomIniFile: the typed values on top of the string operations ----

int TCustomIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue)
{
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    int value = 0;
    // "0x1F" gives 31. "0xFFFFFFFF" gives -1, because the 32-bit pattern is kept. A bare "0x" has
    // size 2, so it falls to the decimal path, fails and gives the default.
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        // Only hex digits: the toolkit's conversion would also take blanks, a sign or a second "0x".
        const QStringView digits = QStringView(text).mid(2);
        // More than eight hex digits overflow toUInt, which leaves ok false, so the default is
        // returned.
        if (std::all_of(digits.begin(), digits.end(), IsHexDigit))
            value = int(digits.toUInt(&ok, 16)); // 32-bit pattern, as the files hold it
    } else {
        value = text.toInt(&ok, 10);
    }
    return ok ? value : defaultValue;
}

void TCustomIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

bool TCustomIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue)
{
    // Any nonzero integer reads as true. Text that does not convert gives 1 or 0 from the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TCustomIniFile::SectionExists(const QString& section)
{
    // A section with no lines gives an empty key list, so it counts as absent here.
    return !ReadSection(section).isEmpty();
}

// ---- TSecretIniFile ----

TSecretIniFile::TSecretIniFile(const QString& fileName, const QByteArray& passPhrase)
    : TCustomIniFile(fileName), m_passPhrase(passPhrase)
{
    // If validation fails here, m_loaded stays false and the error is raised by EnsureLoaded at
    // the first operation.
    TryLoad();
}

TSecretIniFile::~TSecretIniFile() = default;

bool TSecretIniFile::FileExists() const
{
    // An empty file name counts as no file, so such an object works only in memory until it is
    // saved.
    return !FileName().isEmpty() && QFileInfo::exists(FileName());
}

bool TSecretIniFile::TryLoad()
{
    // m_loaded stays false here, so each later operation calls TryLoad again.
    if (!FileExists())
        return true; // behaves as an empty file; a file created later is picked up next time
    QFile file(FileName());
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open %1: %2").arg(FileName(), file.errorString()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EFileError(QStringLiteral("Cannot read %1: %2").arg(FileName(), file.errorString()));
    // The same CipherBuffer call that enciphers in EncodedContent deciphers here.
    CipherBuffer(data, m_passPhrase);

    // The table is cleared before the validator check, so a failed load leaves no stale sections
    // behind.
    ClearTable();
    const QByteArray validator = ValidatorDigits();
    if (!data.startsWith(validator)) {
        m_loaded = false;
        return false;
    }
    QByteArray body = data.mid(validator.size());
    // The zero byte is cut from the bytes before decoding, so it never reaches the text.
    const qsizetype zero = body.indexOf('\0');
    if (zero >= 0)
        body.truncate(zero); // a zero byte ends the text
    // DecodeDataText reads UTF-8 and falls back to Windows-1252 for files that are not valid
    // UTF-8.
    ParseText(DecodeDataText(body));
    m_loaded = true;
    return true;
}

void TSecretIniFile::EnsureLoaded()
{
    // A missing file makes TryLoad succeed as an empty table. Only a file with the wrong validator
    // raises here.
    if (!m_loaded && !TryLoad())
        throw EInvalidPassword();
}

void TSecretIniFile::ParseText(const QString& text)
{
    Section* current = nullptr;
    ForEachLine(text, [&](const QString& line) {
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            return;
        // A line counts as a header only when it both starts with "[" and ends with "]". "[]"
        // gives a section with an empty name, and a repeated header starts a second section with
        // the same name.
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Lines starting with ";" were skipped above, so BuildText never writes them back.
            current = &AppendSection(line.mid(1, line.size() - 2));
            return;
        }
        if (current)
            current->lines.append(line); // lines before the first header are dropped
    });
}

void TSecretIniFile::ClearTable()
{
    // It is reset first because it points into m_sections, which is emptied on the next line.
    m_lastFound = nullptr;
    m_sections.clear();
    m_index.clear();
}

TSecretIniFile::Section* TSecretIniFile::FindSection(const QString& name)
{
    // This shortcut skips hashing when a record reads many keys from one section in a row.
    if (m_lastFound && SameName(m_lastFound->name, name))
        return m_lastFound;
    const auto found = m_index.constFind(FoldedName(name));
    if (found == m_index.constEnd() || found->isEmpty())
        return nullptr;
    // With duplicate names the first section in table order is the one found, the same one
    // ParseText filled first.
    m_lastFound = &*found->first();
    return m_lastFound;
}

TSecretIniFile::Section& TSecretIniFile::AppendSection(const QString& name)
{
    // std::list keeps pointers and iterators valid across later inserts and erases, so m_index and
    // m_lastFound stay usable.
    m_sections.push_back(Section{name, {}});
    const auto added = std::prev(m_sections.end());
    // Appending keeps the index list for a name in table order, which FindSection and EraseSection
    // rely on.
    m_index[FoldedName(name)].append(added);
    return *added;
}

TSecretIniFile::Section& TSecretIniFile::FindOrAddSection(const QString& name)
{
    Section* section = FindSection(name);
    return section ? *section : AppendSection(name);
}

QString TSecretIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue)
{
    EnsureLoaded();
    const Section* found = FindSection(section);
    if (!found)
        return defaultValue;
    // Only the first line with the key is returned. Reads and writes both act on that same line.
    for (const QString& line : found->lines) {
        if (LineHasName(line, key))
            return line.mid(NameEnd(line) + 1);
    }
    return defaultValue;
}

void TSecretIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    EnsureLoaded();
    // The section name is made single-line before lookup, so the header BuildText writes cannot
    // split.
    Section& target = FindOrAddSection(SingleLine(section));
    const QString line = SingleLine(key) + QLatin1Char('=') + SingleLine(value);
    for (QString& existing : target.lines) {
        // Only the first line with the key is replaced. A key not found is appended at the end of
        // the section.
        if (LineHasName(existing, key)) {
            existing = line;
            return;
        }
    }
    target.lines.append(line);
}

double TSecretIniFile::ReadFloat(const QString& section, const QString& key, double defaultValue)
{
    QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return defaultValue;
    // Only the first "," becomes ".": "3,5" reads as 3.5.
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text[comma] = QLatin1Char('.');
    const QString localSeparator = QLocale().decimalPoint();
    // An empty locale separator would match at position 0, so it is excluded.
    const qsizetype local = localSeparator.isEmpty() ? -1 : text.indexOf(localSeparator);
    if (local >= 0)
        text.replace(local, localSeparator.size(), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok); // always "." as separator
    // NaN and infinity, even when parsed, give the default.
    return ok && std::isfinite(value) ? value : defaultValue;
}

void TSecretIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    // Fifteen significant digits: 0.1 is written as "0.1", not with the binary tail.
    // QString::number always uses ".".
    WriteString(section, key, QString::number(value, 'g', 15));
}

QStringList TSecretIniFile::ReadSections()
{
    EnsureLoaded();
    QStringList names;
    // Sections with the same name are all listed, in table order.
    names.reserve(qsizetype(m_sections.size()));
    for (const Section& section : m_sections)
        names.append(section.name);
    return names;
}

QStringList TSecretIniFile::ReadSection(const QString& section)
{
    EnsureLoaded();
    QStringList keys;
    if (const Section* found = FindSection(section)) {
        keys.reserve(found->lines.size());
        for (const QString& line : found->lines)
            keys.append(LineName(line));
    }
    return keys;
}

QStringList TSecretIniFile::ReadSectionValues(const QString& section)
{
    EnsureLoaded();
    const Section* found = FindSection(section);
    return found ? found->lines : QStringList();
}

void TSecretIniFile::EraseSection(const QString& section)
{
    EnsureLoaded();
    const auto found = m_index.find(FoldedName(section));
    if (found == m_index.end() || found->isEmpty())
        return;
    // Only the first section of the name is erased. A duplicate further on then becomes the one
    // found.
    m_lastFound = nullptr; // it may be the section erased, or no longer the first of its name
    // Erasing from the std::list leaves the iterators kept for other sections valid.
    m_sections.erase(found->takeFirst());
    if (found->isEmpty())
        m_index.erase(found);
}

void TSecretIniFile::DeleteKey(const QString& section, const QString& key)
{
    EnsureLoaded();
    Section* found = FindSection(section);
    if (!found)
        return;
    for (qsizetype i = 0; i < found->lines.size(); ++i) {
        if (LineHasName(found->lines[i], key)) {
            // Only the first matching line is removed.
            found->lines.removeAt(i);
            return;
        }
    }
}

QString TSecretIniFile::BuildText() const
{
    QString text;
    const QString lineEnd = QStringLiteral("\r\n");
    for (const Section& section : m_sections) {
        // Each section is written as a header, its lines and one empty line, all ending in CR LF.
        // ParseText skips the empty line on the next load.
        text += QLatin1Char('[') + section.name + QLatin1Char(']') + lineEnd;
        for (const QString& line : section.lines)
            text += line + lineEnd;
        text += lineEnd;
    }
    return text;
}

QStringList TSecretIniFile::GetStrings()
{
    EnsureLoaded();
    QStringList lines;
    for (const Section& section : m_sections) {
        // This is the same shape as BuildText without line ends, so SetStrings(GetStrings())
        // rebuilds the same table.
        lines.append(QLatin1Char('[') + section.name + QLatin1Char(']'));
        lines.append(section.lines);
        lines.append(QString());
    }
    return lines;
}

void TSecretIniFile::SetStrings(const QStringList& lines)
{
    ClearTable();
    // Lines are joined with LF and parsed by the file's rules, so headers and ";" lines are
    // handled just as in a loaded file.
    ParseText(lines.join(QLatin1Char('\n')));
}

QByteArray TSecretIniFile::EncodedContent()
{
    EnsureLoaded();
    // The validator comes first, so TryLoad can check the prefix right after deciphering.
    QByteArray data = ValidatorDigits() + BuildText().toUtf8();
    CipherBuffer(data, m_passPhrase);
    return data;
}

void TSecretIniFile::UpdateFile()
{
    const QByteArray data = EncodedContent(); // runs the loaded check: an unreadable file is never replaced
    QString error;
    if (!WriteFileAtomically(FileName(), data, &error))
        throw EFileError(error);
    // After a successful write the file on disk matches the table, so later operations no longer
    // try to load it.
    m_loaded = true;
}
