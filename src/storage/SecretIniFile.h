// The enciphered INI file behind every data file. The whole file is held in memory as a table of sections,
// each an ordered list of raw "name=value" lines; only UpdateFile touches the disk, and it replaces the file
// atomically. The table keeps the file's UTF-8 text in one buffer and refers to its lines by position, so a
// file of a hundred thousand records is read and written without a string per line. A file that exists but
// does not carry the validator is never overwritten: every operation raises EInvalidPassword instead.
// A section whose name (ignoring case) came earlier in the text is dropped with its lines when the text is
// read: lookups reach only the first section of a name, and a repeat kept in the table would be written
// back unseen and read as data again, or reached once the first is erased. A byte-order mark at the start of
// any line is no part of the line.
#pragma once

#include "common/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// The pass phrase every data file is enciphered with.
inline constexpr char kDataPassPhrase[] = "OLWAO-EQL_XODKJVZV";

inline constexpr char kConfigFileName[] = "siftgate_config.sif";
inline constexpr char kCodesFileName[] = "siftgate_codes.sif";
inline constexpr char kDeletedFileName[] = "siftgate_deleted.sif";

// The file exists but was written with another pass phrase, is damaged, or is no data file at all.
class EInvalidPassword : public ESiftGate
{
public:
    EInvalidPassword();
};

// A data file that cannot be opened, read or written.
class EFileError : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

// The INI interface every record reads and writes through. Section and key names compare ignoring case.
class TCustomIniFile
{
public:
    explicit TCustomIniFile(QString fileName) : m_fileName(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const QString& FileName() const { return m_fileName; }

    virtual QString ReadString(const QString& section, const QString& key, const QString& defaultValue) = 0;
    virtual void WriteString(const QString& section, const QString& key, const QString& value) = 0;

    // Decimal, or hexadecimal after "0x"; a text that does not convert gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue);
    void WriteInteger(const QString& section, const QString& key, int value);
    bool ReadBool(const QString& section, const QString& key, bool defaultValue);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Stored with "." whatever the locale; "," is accepted when reading.
    virtual double ReadFloat(const QString& section, const QString& key, double defaultValue) = 0;
    virtual void WriteFloat(const QString& section, const QString& key, double value) = 0;

    virtual QStringList ReadSections() = 0;
    virtual QStringList ReadSection(const QString& section) = 0;       // key names in line order
    virtual QStringList ReadSectionValues(const QString& section) = 0; // raw lines
    // An empty section counts as absent.
    bool SectionExists(const QString& section);
    virtual void EraseSection(const QString& section) = 0;
    // Erases every section whose name starts with the prefix (ignoring case), keeping the others in order.
    virtual void EraseSectionsWithPrefix(const QString& prefix);
    virtual void DeleteKey(const QString& section, const QString& key) = 0;
    virtual void UpdateFile() = 0;

private:
    QString m_fileName;
};

class TSecretIniFile : public TCustomIniFile
{
public:
    // Tries to load the file at once; a file that fails validation surfaces at the first operation as
    // EInvalidPassword, a file that cannot be read as EFileError (each operation tries to load it again).
    TSecretIniFile(const QString& fileName, const QByteArray& passPhrase = kDataPassPhrase);
    ~TSecretIniFile() override;

    bool Loaded() const { return m_state == FileState::Loaded; } // read and validated (or written)
    bool FileExists() const;

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) override;
    void WriteString(const QString& section, const QString& key, const QString& value) override;
    double ReadFloat(const QString& section, const QString& key, double defaultValue) override;
    void WriteFloat(const QString& section, const QString& key, double value) override;

    QStringList ReadSections() override;
    QStringList ReadSection(const QString& section) override;
    QStringList ReadSectionValues(const QString& section) override;
    void EraseSection(const QString& section) override;
    void EraseSectionsWithPrefix(const QString& prefix) override;
    void DeleteKey(const QString& section, const QString& key) override;

    // Replaces the file atomically with owner-only permissions. Raises EInvalidPassword when the file on
    // disk failed validation, EFileError when it cannot be written; the old file then stays as it was.
    void UpdateFile() override;

    // The whole table as INI lines (headers, lines, one empty line after each section), and its
    // replacement by lines parsed with the file's reading rules.
    QStringList GetStrings();
    void SetStrings(const QStringList& lines);
    // The bytes UpdateFile would write: validator and INI text, enciphered.
    QByteArray EncodedContent();

    // The table as it stands, and the return to it: the owners of one file write into one table, and an
    // owner that fails part-way is undone, so the file keeps that owner's sections as they were.
    class TSnapshot;
    TSnapshot Snapshot() const;
    void Restore(const TSnapshot& snapshot);

private:
    // A stretch of m_text: a section name or a whole "name=value" line.
    struct Span
    {
        qsizetype start = 0;
        qsizetype size = 0;
    };
    // A section's lines are the count spans of m_lines from first on.
    struct Section
    {
        Span name;
        std::size_t hash = 0;
        qsizetype first = 0;
        qsizetype count = 0;
        // One bit per key-name hash of the lines written into a section this table added: a key whose bit
        // is clear is not there, and its line is appended without a search. All set for sections read.
        quint64 keyBits = ~quint64(0);
        bool erased = false;
    };
    enum class FileState : std::uint8_t
    {
        Missing,
        Loaded,
        Invalid
    };

    void EnsureLoaded();
    void TableChanged();
    bool TryLoad();
    void ParseText(QByteArray text); // UTF-8
    void ClearTable();
    QString Text(const Span& span) const;
    Span AppendText(QStringView text);
    bool SpanIsName(const Span& span, const QString& name) const;
    bool LineHasName(const Span& line, const QString& key) const;
    qsizetype NameEnd(const Span& line) const;
    Section* FindSection(const QString& name);
    bool HasSection(const Span& name, std::size_t hash) const;        // a live section of this name and hash
    const Span* FindLine(const QString& section, const QString& key); // null when there is none
    Section& AddSection(const QString& name); // the name's line breaks already blanked
    Section& AppendSection(const Span& name, std::size_t hash);
    void AppendLine(Section& section, const Span& line);
    void IndexSection(qsizetype position);
    void RebuildIndex();
    QByteArray BuildText(const QByteArray& head) const; // head, then the INI text

    QByteArray m_passPhrase;
    FileState m_state = FileState::Missing;
    // A table that was changed no longer takes up a file created after it was opened.
    bool m_changed = false;
    // The file's text and every text written since, UTF-8; spans point into it.
    QByteArray m_text;
    std::vector<Span> m_lines;
    std::vector<Section> m_sections; // in file order; erased sections stay until the next compaction
    // Open addressing over m_sections by case-folded name hash (-1 empty). Sections are entered in table
    // order and never removed one by one, so the first live match along a probe run is the first section
    // of that name in the table.
    std::vector<qsizetype> m_slots;
    qsizetype m_indexed = 0;
    // The section found last: a record reads or writes all its keys in one section in a row.
    qsizetype m_lastFound = -1;

public:
    class TSnapshot
    {
        friend class TSecretIniFile;
        FileState state = FileState::Missing;
        bool changed = false;
        QByteArray text; // shared with the table until either changes
        std::vector<Span> lines;
        std::vector<Section> sections;
    };
};

// Case-insensitive name equality used for section and key names.
bool SameName(const QString& a, const QString& b);
// A line that starts a section: "[" first and "]" last, the name between them untrimmed.
bool IsSectionHeader(QStringView line);
// Two header lines of one section name (ignoring case), as 0-based positions in the lines.
struct TRepeatedSection
{
    QString name; // as the repeat spells it
    qsizetype firstLine = 0;
    qsizetype repeatLine = 0;
};
// The first header in the lines that repeats an earlier section name; none when every name is unique. A
// byte-order mark at the start of a line is no part of it, as when the table reads the text.
std::optional<TRepeatedSection> FindRepeatedSection(const QStringList& lines);
// The name part of a raw line: the text before its first "=" (empty when it has none).
QString LineName(const QString& line);
