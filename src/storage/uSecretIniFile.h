// The enciphered INI file behind every data file. The whole file is held in memory as a table of sections,
// each an ordered list of raw "name=value" lines; only UpdateFile touches the disk, and it replaces the file
// atomically. A file that exists but does not carry the validator is never overwritten: every operation
// raises EInvalidPassword instead.
#pragma once

#include "common/uErrors.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <list>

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
    virtual QStringList ReadSection(const QString& section) = 0; // key names in line order
    virtual QStringList ReadSectionValues(const QString& section) = 0; // raw lines
    // An empty section counts as absent.
    bool SectionExists(const QString& section);
    virtual void EraseSection(const QString& section) = 0;
    virtual void DeleteKey(const QString& section, const QString& key) = 0;
    virtual void UpdateFile() = 0;

private:
    QString m_fileName;
};

class TSecretIniFile : public TCustomIniFile
{
public:
    // Tries to load the file at once; a file that fails validation surfaces at the first operation.
    // A file that cannot be read raises EFileError.
    TSecretIniFile(const QString& fileName, const QByteArray& passPhrase = kDataPassPhrase);
    ~TSecretIniFile() override;

    bool Loaded() const { return m_loaded; }
    bool FileExists() const;

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) override;
    void WriteString(const QString& section, const QString& key, const QString& value) override;
    double ReadFloat(const QString& section, const QString& key, double defaultValue) override;
    void WriteFloat(const QString& section, const QString& key, double value) override;

    QStringList ReadSections() override;
    QStringList ReadSection(const QString& section) override;
    QStringList ReadSectionValues(const QString& section) override;
    void EraseSection(const QString& section) override;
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

private:
    struct Section
    {
        QString name;
        QStringList lines;
    };
    using SectionList = std::list<Section>;

    void EnsureLoaded();
    bool TryLoad();
    void ParseText(const QString& text);
    void ClearTable();
    Section* FindSection(const QString& name);
    Section& FindOrAddSection(const QString& name);
    Section& AppendSection(const QString& name);
    QString BuildText() const;

    QByteArray m_passPhrase;
    bool m_loaded = false;
    SectionList m_sections;
    // Every section of a name, in table order, keyed by the case-folded name: lookups stay constant-time
    // however many records a file holds.
    QHash<QString, QList<SectionList::iterator>> m_index;
    // The section found last: a record reads or writes all its keys in one section in a row.
    Section* m_lastFound = nullptr;
};

// Case-insensitive name equality used for section and key names.
bool SameName(const QString& a, const QString& b);
// The name part of a raw line: the text before its first "=" (empty when it has none).
QString LineName(const QString& line);
