/*
 * Lists, erases and numbers the sections whose names start with a given prefix, case ignored.
 */
#include "storage/uSectionManager.h"

#include "common/uErrors.h"
#include "storage/uSecretIniFile.h"

bool IsSectionOf(const QString& prefix, const QString& sectionName)
{
    return sectionName.startsWith(prefix, Qt::CaseInsensitive);
}

QStringList GetSectionsWithPrefix(TCustomIniFile& file, const QString& prefix)
{
    QStringList names = file.ReadSections();
    names.removeIf([&](const QString& name) { return !IsSectionOf(prefix, name); });
    return names;
}

void EraseSectionsWithPrefix(TCustomIniFile& file, const QString& prefix)
{
    // The names are collected before any erase. A name listed twice is erased twice, which removes
    // both sections of that name.
    for (const QString& name : GetSectionsWithPrefix(file, prefix))
        file.EraseSection(name);
}

int IndexFromSection(const QString& prefix, const QString& sectionName)
{
    // With the prefix "MAILACCOUNT_", "MAILACCOUNT_12" gives 12. The prefix is cut by its length
    // and is not checked again.
    return StrToInt(sectionName.mid(prefix.size()));
}
