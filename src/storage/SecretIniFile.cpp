#include "storage/SecretIniFile.h"

#include "common/AtomicFile.h"
#include "common/TextTrim.h"
#include "storage/DataFileCipher.h"
#include "storage/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A byte-order mark at the start of any line is no part of the line: texts joined from files that each
// began with one carry it in the middle.
constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");
constexpr char16_t kByteOrderMarkChar = 0xFEFF;

bool StartsWithByteOrderMark(const char* bytes, qsizetype size)
{
    return QByteArrayView(bytes, size).startsWith(kByteOrderMark);
}

// The stored UTF-8 as it is: fromUtf8 alone drops a mark at the start, so a name that begins with one (it
// does not begin its line) would read, hash and compare as another name.
QString DecodeUtf8(const char* bytes, qsizetype size)
{
    if (StartsWithByteOrderMark(bytes, size))
        return QChar(kByteOrderMarkChar) +
               QString::fromUtf8(bytes + kByteOrderMark.size(), size - kByteOrderMark.size());
    return QString::fromUtf8(bytes, size);
}

bool IsAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool IsAscii(const char* bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

char16_t AsciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

// FNV-1a over the case-folded UTF-16 units: names equal ignoring case hash alike, whether held as UTF-8 in
// the table or asked for as a string. ASCII folds by lowering; anything else through the toolkit's folding.
std::size_t FoldedHash(QStringView name)
{
    std::size_t hash = 14695981039346656037ull;
    const auto add = [&hash](char16_t unit) { hash = (hash ^ unit) * 1099511628211ull; };
    if (IsAscii(name)) {
        for (const QChar c : name)
            add(AsciiLower(c.unicode()));
    } else {
        for (const QChar c : name.toString().toCaseFolded())
            add(c.unicode());
    }
    return hash;
}

std::size_t FoldedHash(const char* bytes, qsizetype size)
{
    if (!IsAscii(bytes, size))
        return FoldedHash(DecodeUtf8(bytes, size));
    std::size_t hash = 14695981039346656037ull;
    for (qsizetype i = 0; i < size; ++i)
        hash = (hash ^ AsciiLower(char16_t(static_cast<unsigned char>(bytes[i])))) * 1099511628211ull;
    return hash;
}

// The stored bytes equal the text ignoring case. ASCII is compared in place; a text with other characters
// is decoded and compared by the toolkit's rules.
bool SameText(const char* bytes, qsizetype size, QStringView text)
{
    if (size == text.size()) {
        qsizetype i = 0;
        for (; i < size; ++i) {
            const auto b = char16_t(static_cast<unsigned char>(bytes[i]));
            const char16_t c = text[i].unicode();
            if (b >= 0x80 || c >= 0x80)
                break; // the rest needs decoding
            if (b != c && AsciiLower(b) != AsciiLower(c))
                return false; // the ASCII texts before were equal: this character decides
        }
        if (i == size)
            return true;
    } else if (IsAscii(bytes, size) && IsAscii(text)) {
        return false; // ASCII texts of different lengths
    }
    return DecodeUtf8(bytes, size).compare(text, Qt::CaseInsensitive) == 0;
}

// The stored bytes start with the text ignoring case.
bool StartsWithText(const char* bytes, qsizetype size, QStringView text)
{
    if (IsAscii(text) && IsAscii(bytes, qMin(size, text.size())))
        return size >= text.size() && SameText(bytes, text.size(), text);
    return DecodeUtf8(bytes, size).startsWith(text, Qt::CaseInsensitive);
}

bool IsHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// An optional minus, digits, and optionally a point with more digits: the form numbers are written in.
bool IsPlainDecimal(const char* begin, const char* end)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = begin;
    if (p < end && *p == '-')
        ++p;
    const char* digits = p;
    while (p < end && isDigit(*p))
        ++p;
    if (p == digits)
        return false;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && isDigit(*p))
            ++p;
        if (p == fraction)
            return false;
    }
    return p == end;
}

// Well-formed UTF-8 as the toolkit's decoder accepts it: no overlong forms, surrogates or codes beyond
// U+10FFFF, no sequence cut short.
bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += more + 1;
    }
    return true;
}

} // namespace

EInvalidPassword::EInvalidPassword() : ESiftGate(QStringLiteral("Invalid password or file format")) {}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsSectionHeader(QStringView line)
{
    return line.size() >= 2 && line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']');
}

std::optional<TRepeatedSection> FindRepeatedSection(const QStringList& lines)
{
    QHash<QString, qsizetype> firstHeader; // by case-folded name, as lookups compare names
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i];
        if (line.startsWith(QChar(kByteOrderMarkChar)))
            line = line.mid(1); // as the table reads the line
        if (!IsSectionHeader(line))
            continue;
        const QString name = line.mid(1, line.size() - 2).toString();
        const QString folded = name.toCaseFolded();
        const auto earlier = firstHeader.constFind(folded);
        if (earlier != firstHeader.constEnd())
            return TRepeatedSection{name, earlier.value(), i};
        firstHeader.insert(folded, i);
    }
    return std::nullopt;
}

QString LineName(const QString& line)
{
    const qsizetype end = line.indexOf(QLatin1Char('='));
    return end >= 0 ? line.left(end) : QString();
}

// ---- TCustomIniFile: the typed values on top of the string operations ----

int TCustomIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue)
{
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    int value = 0;
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        // Only hex digits: the toolkit's conversion would also take blanks, a sign or a second "0x".
        const QStringView digits = QStringView(text).mid(2);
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
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TCustomIniFile::SectionExists(const QString& section)
{
    return !ReadSection(section).isEmpty();
}

void TCustomIniFile::EraseSectionsWithPrefix(const QString& prefix)
{
    for (const QString& name : ReadSections())
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            EraseSection(name);
}

// ---- TSecretIniFile ----

TSecretIniFile::TSecretIniFile(const QString& fileName, const QByteArray& passPhrase)
    : TCustomIniFile(fileName), m_passPhrase(passPhrase)
{
    try {
        TryLoad();
    } catch (const EFileError&) {
        // Like a file that fails validation: every operation tries again and raises the reason until the
        // file reads, so no owner takes it for empty and no save replaces it meanwhile.
        ClearTable();
        m_state = FileState::Invalid;
    }
}

TSecretIniFile::~TSecretIniFile() = default;

bool TSecretIniFile::FileExists() const
{
    return !FileName().isEmpty() && QFileInfo::exists(FileName());
}

bool TSecretIniFile::TryLoad()
{
    if (!FileExists()) {
        m_state = FileState::Missing;
        return true; // behaves as an empty file; a file created before the first change is picked up
    }
    QFile file(FileName());
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open %1: %2").arg(FileName(), file.errorString()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EFileError(QStringLiteral("Cannot read %1: %2").arg(FileName(), file.errorString()));
    file.close();
    CipherBuffer(data, m_passPhrase);

    ClearTable();
    const QByteArray validator = ValidatorDigits();
    if (!data.startsWith(validator)) {
        m_state = FileState::Invalid;
        return false;
    }
    data.remove(0, validator.size());
    const qsizetype zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero); // a zero byte ends the text
    if (data.startsWith(kByteOrderMark))
        data.remove(0, kByteOrderMark.size()); // before the check for UTF-8: the mark is no part of the text
    if (!IsValidUtf8(data))
        data = DecodeWindows1252(data).toUtf8(); // written by an older copy of the program
    ParseText(std::move(data));
    m_state = FileState::Loaded;
    return true;
}

void TSecretIniFile::EnsureLoaded()
{
    if (m_state == FileState::Loaded || (m_state == FileState::Missing && m_changed))
        return;
    if (!TryLoad())
        throw EInvalidPassword();
}

void TSecretIniFile::TableChanged()
{
    m_changed = true;
}

void TSecretIniFile::ParseText(QByteArray text)
{
    m_text = std::move(text);
    const char* chars = m_text.constData();
    const qsizetype size = m_text.size();
    Section* current = nullptr;
    const auto lineFound = [&](qsizetype start, qsizetype length) {
        if (StartsWithByteOrderMark(chars + start, length)) {
            start += kByteOrderMark.size();
            length -= kByteOrderMark.size();
        }
        if (length == 0 || chars[start] == ';')
            return;
        if (length >= 2 && chars[start] == '[' && chars[start + length - 1] == ']') { // IsSectionHeader
            const Span name{start + 1, length - 2};
            const std::size_t hash = FoldedHash(chars + name.start, name.size);
            // Only the first section of a name can be reached by a lookup: a repeat is dropped with all its
            // lines, so none of them is ever taken for data and a save writes each section once.
            current = HasSection(name, hash) ? nullptr : &AppendSection(name, hash);
            return;
        }
        if (current)
            AppendLine(*current, Span{start, length}); // lines before the first header are dropped
    };
    // Lines end at CR LF, a lone CR or a lone LF.
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = chars[i];
        if (c != '\r' && c != '\n')
            continue;
        lineFound(start, i - start);
        if (c == '\r' && i + 1 < size && chars[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lineFound(start, size - start);
}

void TSecretIniFile::ClearTable()
{
    m_lastFound = -1;
    m_text.clear();
    m_lines.clear();
    m_sections.clear();
    m_slots.clear();
    m_indexed = 0;
}

QString TSecretIniFile::Text(const Span& span) const
{
    return DecodeUtf8(m_text.constData() + span.start, span.size);
}

TSecretIniFile::Span TSecretIniFile::AppendText(QStringView text)
{
    const qsizetype start = m_text.size();
    if (IsAscii(text)) {
        m_text.resize(start + text.size());
        char* out = m_text.data() + start;
        for (const QChar c : text)
            *out++ = BreaksLine(c.unicode()) ? ' ' : char(c.unicode());
    } else {
        m_text += text.toUtf8();
        char* out = m_text.data();
        for (qsizetype i = start; i < m_text.size(); ++i)
            if (BreaksLine(char16_t(static_cast<unsigned char>(out[i]))))
                out[i] = ' ';
    }
    return Span{start, m_text.size() - start};
}

bool TSecretIniFile::SpanIsName(const Span& span, const QString& name) const
{
    return SameText(m_text.constData() + span.start, span.size, name);
}

qsizetype TSecretIniFile::NameEnd(const Span& line) const
{
    const char* begin = m_text.constData() + line.start;
    const void* found = std::memchr(begin, '=', std::size_t(line.size));
    return found ? static_cast<const char*>(found) - begin : -1;
}

bool TSecretIniFile::LineHasName(const Span& line, const QString& key) const
{
    const qsizetype end = NameEnd(line);
    return end >= 0 && SameText(m_text.constData() + line.start, end, key);
}

TSecretIniFile::Section* TSecretIniFile::FindSection(const QString& name)
{
    if (m_lastFound >= 0 && SpanIsName(m_sections[std::size_t(m_lastFound)].name, name))
        return &m_sections[std::size_t(m_lastFound)];
    if (m_slots.empty())
        return nullptr;
    const std::size_t hash = FoldedHash(name);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const qsizetype position = m_slots[slot];
        if (position < 0)
            return nullptr;
        const Section& section = m_sections[std::size_t(position)];
        if (!section.erased && section.hash == hash && SpanIsName(section.name, name)) {
            m_lastFound = position;
            return &m_sections[std::size_t(position)];
        }
    }
}

bool TSecretIniFile::HasSection(const Span& name, std::size_t hash) const
{
    if (m_slots.empty())
        return false;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const qsizetype position = m_slots[slot];
        if (position < 0)
            return false;
        const Section& section = m_sections[std::size_t(position)];
        if (!section.erased && section.hash == hash && SpanIsName(section.name, Text(name)))
            return true;
    }
}

void TSecretIniFile::IndexSection(qsizetype position)
{
    if (std::size_t(m_indexed + 1) * 2 > m_slots.size()) {
        RebuildIndex(); // enters every section up to the last, this one included
        return;
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = m_sections[std::size_t(position)].hash & mask;
    while (m_slots[slot] >= 0)
        slot = (slot + 1) & mask;
    m_slots[slot] = position;
    ++m_indexed;
}

void TSecretIniFile::RebuildIndex()
{
    std::size_t capacity = 16;
    while (capacity < m_sections.size() * 2 + 2)
        capacity *= 2;
    m_slots.assign(capacity, -1);
    m_indexed = 0;
    const std::size_t mask = capacity - 1;
    for (std::size_t position = 0; position < m_sections.size(); ++position) {
        if (m_sections[position].erased)
            continue;
        std::size_t slot = m_sections[position].hash & mask;
        while (m_slots[slot] >= 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = qsizetype(position);
        ++m_indexed;
    }
}

TSecretIniFile::Section& TSecretIniFile::AppendSection(const Span& name, std::size_t hash)
{
    m_sections.push_back(Section{name, hash, qsizetype(m_lines.size()), 0, ~quint64(0), false});
    IndexSection(qsizetype(m_sections.size()) - 1);
    return m_sections.back();
}

void TSecretIniFile::AppendLine(Section& section, const Span& line)
{
    if (section.first + section.count != qsizetype(m_lines.size())) {
        // Not the last lines of the table: the section's lines move to the end, where it can grow.
        const qsizetype first = qsizetype(m_lines.size());
        m_lines.insert(m_lines.end(), m_lines.begin() + section.first,
                       m_lines.begin() + section.first + section.count);
        section.first = first;
    }
    m_lines.push_back(line);
    ++section.count;
}

TSecretIniFile::Section& TSecretIniFile::AddSection(const QString& name)
{
    Section& added = AppendSection(AppendText(name), FoldedHash(name));
    added.keyBits = 0; // no line yet
    m_lastFound = qsizetype(m_sections.size()) - 1;
    return added;
}

QString TSecretIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue)
{
    const Span* line = FindLine(section, key);
    if (!line)
        return defaultValue;
    const qsizetype valueStart = NameEnd(*line) + 1;
    return Text(Span{line->start + valueStart, line->size - valueStart});
}

void TSecretIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    EnsureLoaded();
    TableChanged();
    const QString sectionName = BlankLineBreaks(section);
    Section* found = FindSection(sectionName);
    Section& target = found ? *found : AddSection(sectionName);
    const qsizetype start = m_text.size();
    AppendText(key);
    m_text.append('=');
    AppendText(value);
    const Span line{start, m_text.size() - start};
    // Stored names never hold a line break, so the stored form of the key decides which bit may match.
    const quint64 keyBit = quint64(1) << (FoldedHash(BlankLineBreaks(key)) & 63);
    if (target.keyBits & keyBit) { // the key may be there: its line is replaced in its place
        for (qsizetype i = target.first; i < target.first + target.count; ++i) {
            if (LineHasName(m_lines[std::size_t(i)], key)) {
                m_lines[std::size_t(i)] = line; // the old text stays unreferenced until the table is dropped
                return;
            }
        }
    }
    target.keyBits |= keyBit;
    AppendLine(target, line);
}

const TSecretIniFile::Span* TSecretIniFile::FindLine(const QString& section, const QString& key)
{
    EnsureLoaded();
    const Section* found = FindSection(section);
    if (!found)
        return nullptr;
    for (qsizetype i = found->first; i < found->first + found->count; ++i)
        if (LineHasName(m_lines[std::size_t(i)], key))
            return &m_lines[std::size_t(i)];
    return nullptr;
}

double TSecretIniFile::ReadFloat(const QString& section, const QString& key, double defaultValue)
{
    // Most stored numbers are plain decimals ("46023.5937"): read straight from the table, correctly
    // rounded as the toolkit's conversion would; anything else takes the general way below.
    if (const Span* line = FindLine(section, key)) {
        const qsizetype valueStart = NameEnd(*line) + 1;
        const char* begin = m_text.constData() + line->start + valueStart;
        const char* end = m_text.constData() + line->start + line->size;
        if (IsPlainDecimal(begin, end)) {
            double value = 0;
            const auto [last, error] = std::from_chars(begin, end, value);
            if (error == std::errc() && last == end && std::isfinite(value))
                return value;
        }
    }
    QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return defaultValue;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text[comma] = QLatin1Char('.');
    const QString localSeparator = QLocale().decimalPoint();
    const qsizetype local = localSeparator.isEmpty() ? -1 : text.indexOf(localSeparator);
    if (local >= 0)
        text.replace(local, localSeparator.size(), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok); // always "." as separator
    return ok && std::isfinite(value) ? value : defaultValue;
}

void TSecretIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, QString::number(value, 'g', 15));
}

QStringList TSecretIniFile::ReadSections()
{
    EnsureLoaded();
    QStringList names;
    names.reserve(qsizetype(m_sections.size()));
    for (const Section& section : m_sections)
        if (!section.erased)
            names.append(Text(section.name));
    return names;
}

QStringList TSecretIniFile::ReadSection(const QString& section)
{
    EnsureLoaded();
    QStringList keys;
    if (const Section* found = FindSection(section)) {
        keys.reserve(found->count);
        for (qsizetype i = found->first; i < found->first + found->count; ++i) {
            const Span& line = m_lines[std::size_t(i)];
            const qsizetype end = NameEnd(line);
            keys.append(end >= 0 ? Text(Span{line.start, end}) : QString());
        }
    }
    return keys;
}

QStringList TSecretIniFile::ReadSectionValues(const QString& section)
{
    EnsureLoaded();
    QStringList lines;
    if (const Section* found = FindSection(section)) {
        lines.reserve(found->count);
        for (qsizetype i = found->first; i < found->first + found->count; ++i)
            lines.append(Text(m_lines[std::size_t(i)]));
    }
    return lines;
}

void TSecretIniFile::EraseSection(const QString& section)
{
    EnsureLoaded();
    Section* found = FindSection(section);
    if (!found)
        return;
    TableChanged();
    found->erased = true; // the index skips it; the first later section of the name is found instead
    m_lastFound = -1;
}

void TSecretIniFile::EraseSectionsWithPrefix(const QString& prefix)
{
    EnsureLoaded();
    TableChanged();
    // One pass that drops the prefix's sections and the sections erased before, then a fresh index.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        const Section& section = m_sections[i];
        if (section.erased ||
            StartsWithText(m_text.constData() + section.name.start, section.name.size, prefix))
            continue;
        m_sections[kept++] = section;
    }
    m_sections.resize(kept);
    m_lastFound = -1;
    RebuildIndex();
}

void TSecretIniFile::DeleteKey(const QString& section, const QString& key)
{
    EnsureLoaded();
    Section* found = FindSection(section);
    if (!found)
        return;
    for (qsizetype i = found->first; i < found->first + found->count; ++i) {
        if (LineHasName(m_lines[std::size_t(i)], key)) {
            TableChanged();
            std::copy(m_lines.begin() + i + 1, m_lines.begin() + found->first + found->count,
                      m_lines.begin() + i);
            --found->count; // the freed place at the section's end is simply no longer referenced
            return;
        }
    }
}

QByteArray TSecretIniFile::BuildText(const QByteArray& head) const
{
    qsizetype size = head.size();
    for (const Section& section : m_sections) {
        if (section.erased)
            continue;
        size += section.name.size + 6; // "[", "]", two line ends
        for (qsizetype i = section.first; i < section.first + section.count; ++i)
            size += m_lines[std::size_t(i)].size + 2;
    }
    // Written in place into a buffer of the final size: one allocation for a file of any length.
    QByteArray text(size, Qt::Uninitialized);
    char* out = text.data();
    const auto put = [&out](const char* from, qsizetype count) {
        std::memcpy(out, from, std::size_t(count));
        out += count;
    };
    const char* source = m_text.constData();
    put(head.constData(), head.size());
    for (const Section& section : m_sections) {
        if (section.erased)
            continue;
        *out++ = '[';
        put(source + section.name.start, section.name.size);
        *out++ = ']';
        put("\r\n", 2);
        for (qsizetype i = section.first; i < section.first + section.count; ++i) {
            const Span& line = m_lines[std::size_t(i)];
            put(source + line.start, line.size);
            put("\r\n", 2);
        }
        put("\r\n", 2);
    }
    Q_ASSERT(out == text.constData() + text.size());
    return text;
}

QStringList TSecretIniFile::GetStrings()
{
    EnsureLoaded();
    QStringList lines;
    for (const Section& section : m_sections) {
        if (section.erased)
            continue;
        lines.append(QLatin1Char('[') + Text(section.name) + QLatin1Char(']'));
        for (qsizetype i = section.first; i < section.first + section.count; ++i)
            lines.append(Text(m_lines[std::size_t(i)]));
        lines.append(QString());
    }
    return lines;
}

void TSecretIniFile::SetStrings(const QStringList& lines)
{
    ClearTable();
    TableChanged();
    ParseText(lines.join(QLatin1Char('\n')).toUtf8());
}

QByteArray TSecretIniFile::EncodedContent()
{
    EnsureLoaded();
    QByteArray data = BuildText(ValidatorDigits());
    CipherBuffer(data, m_passPhrase);
    return data;
}

TSecretIniFile::TSnapshot TSecretIniFile::Snapshot() const
{
    TSnapshot snapshot;
    snapshot.state = m_state;
    snapshot.changed = m_changed;
    snapshot.text = m_text;
    snapshot.lines = m_lines;
    snapshot.sections = m_sections;
    return snapshot;
}

void TSecretIniFile::Restore(const TSnapshot& snapshot)
{
    m_state = snapshot.state;
    m_changed = snapshot.changed;
    m_text = snapshot.text;
    m_lines = snapshot.lines;
    m_sections = snapshot.sections;
    m_lastFound = -1;
    RebuildIndex();
}

void TSecretIniFile::UpdateFile()
{
    const QByteArray data = EncodedContent(); // runs the loaded check: an unreadable file is never replaced
    QString error;
    if (!WriteFileAtomically(FileName(), data, &error))
        throw EFileError(error);
    m_state = FileState::Loaded;
}
