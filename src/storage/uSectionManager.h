// Routines for numbered-section lists: one section per record, named by a fixed prefix and the record's
// position ("MAILACCOUNT_0", "MAILACCOUNT_1", ...). Prefix tests ignore case.
#pragma once

#include <QString>
#include <QStringList>

class TCustomIniFile;

bool IsSectionOf(const QString& prefix, const QString& sectionName);
// The file's sections that carry the prefix, in file order.
QStringList GetSectionsWithPrefix(TCustomIniFile& file, const QString& prefix);
void EraseSectionsWithPrefix(TCustomIniFile& file, const QString& prefix);
// The number after the prefix; raises EConvertError when it is not a decimal integer.
int IndexFromSection(const QString& prefix, const QString& sectionName);
