// The folder that holds the data files. By default the program's own folder; tests and the command-line
// tools point it elsewhere. Every class that touches a data file takes its path from here.
#pragma once

#include <QString>

QString DataFolder();
void SetDataFolder(const QString& folder); // empty: back to the program's folder
QString DataFilePath(const QString& fileName);
