// Routines for numbered-section lists: one section per record, named by a fixed prefix and the record's
// position ("MAILACCOUNT_0", "MAILACCOUNT_1", ...). Prefix tests ignore case.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TCustomIniFile;

bool IsSectionOf(const QString& prefix, const QString& sectionName);
// The file's sections that carry the prefix, in file order.
QStringList GetSectionsWithPrefix(TCustomIniFile& file, const QString& prefix);
void EraseSectionsWithPrefix(TCustomIniFile& file, const QString& prefix);
// The number after the prefix; raises EConvertError when it is not a decimal integer.
int IndexFromSection(const QString& prefix, const QString& sectionName);
// Runs read(file, index) for the record stored in the section of that name. A record reads the section its
// number names; when the file writes the number otherwise ("X_03" for "X_3"), the record's reads reach the
// section as the file names it, so its data is not passed over and then erased by the next save.
void ReadNumberedSection(TCustomIniFile& file, const QString& prefix, const QString& sectionName,
                         const std::function<void(TCustomIniFile& source, int index)>& read);
