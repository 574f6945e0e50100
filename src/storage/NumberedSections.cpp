/*
 * Finds, erases and numbers sections that share a prefix, and reads one record at a time from
 * them. ReadNumberedSection takes the index from the file's section name and builds the name the
 * program writes for that index. When the two names differ, it lets the record read through a
 * TRenamedSectionView. That view sends the record's operations on its own name to the stored
 * section and passes all other sections and whole-file calls straight to the file.
 */
#include "storage/NumberedSections.h"

#include "common/Errors.h"
#include "storage/SecretIniFile.h"

namespace {

// The file as one record sees it: operations on the record's own section name reach the section under the
// name the file gives it; everything else passes through unchanged.
class TRenamedSectionView : public TCustomIniFile
{
public:
    TRenamedSectionView(TCustomIniFile& file, const QString& recordName, const QString& fileName)
        : TCustomIniFile(file.FileName()), m_file(file), m_recordName(recordName), m_fileName(fileName)
    {
    }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) override
    {
        return m_file.ReadString(Map(section), key, defaultValue);
    }
    void WriteString(const QString& section, const QString& key, const QString& value) override
    {
        m_file.WriteString(Map(section), key, value);
    }
    double ReadFloat(const QString& section, const QString& key, double defaultValue) override
    {
        return m_file.ReadFloat(Map(section), key, defaultValue);
    }
    void WriteFloat(const QString& section, const QString& key, double value) override
    {
        m_file.WriteFloat(Map(section), key, value);
    }
    // Unmapped: the list shows the sections as the file names them.
    QStringList ReadSections() override { return m_file.ReadSections(); }
    QStringList ReadSection(const QString& section) override { return m_file.ReadSection(Map(section)); }
    QStringList ReadSectionValues(const QString& section) override
    {
        return m_file.ReadSectionValues(Map(section));
    }
    void EraseSection(const QString& section) override { m_file.EraseSection(Map(section)); }
    // A prefix is not a section name, so it reaches the file as given and matches the stored
    // names.
    void EraseSectionsWithPrefix(const QString& prefix) override { m_file.EraseSectionsWithPrefix(prefix); }
    void DeleteKey(const QString& section, const QString& key) override
    {
        m_file.DeleteKey(Map(section), key);
    }
    void UpdateFile() override { m_file.UpdateFile(); }

private:
    // Matched ignoring case, so "x_3" is taken as the record's own name "X_3".
    const QString& Map(const QString& section) const
    {
        return SameName(section, m_recordName) ? m_fileName : section;
    }

    TCustomIniFile& m_file;
    QString m_recordName;
    QString m_fileName;
};

} // namespace

bool IsSectionOf(const QString& prefix, const QString& sectionName)
{
    return sectionName.startsWith(prefix, Qt::CaseInsensitive);
}

QStringList GetSectionsWithPrefix(TCustomIniFile& file, const QString& prefix)
{
    QStringList names = file.ReadSections();
    // Filtering in place keeps the remaining names in the file's order.
    names.removeIf([&](const QString& name) { return !IsSectionOf(prefix, name); });
    return names;
}

void EraseSectionsWithPrefix(TCustomIniFile& file, const QString& prefix)
{
    file.EraseSectionsWithPrefix(prefix);
}

int IndexFromSection(const QString& prefix, const QString& sectionName)
{
    // The name is expected to start with the prefix: "MAILACCOUNT_03" less its 12-character prefix
    // leaves "03", which gives 3.
    return StrToInt(sectionName.mid(prefix.size()));
}

void ReadNumberedSection(TCustomIniFile& file, const QString& prefix, const QString& sectionName,
                         const std::function<void(TCustomIniFile& source, int index)>& read)
{
    const int index = IndexFromSection(prefix, sectionName);
    const QString recordName = prefix + QString::number(index);
    // "X_3" (or "x_3") reads directly; "X_03" gives index 3 and the record name "X_3", which
    // differs, so the record reads through the view.
    if (SameName(recordName, sectionName)) {
        read(file, index); // the name the program writes itself
        return;
    }
    TRenamedSectionView view(file, recordName, sectionName);
    read(view, index);
}
