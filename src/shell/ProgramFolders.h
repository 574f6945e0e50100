// Where the tray program keeps its data and finds what was delivered with it.
//
// The data folder is, in this order: the folder given with --data-dir; the executable's own folder when it
// already holds the configuration file (a portable copy); else the user's data folder
// (~/.local/share/Sift-Gate), so that an installed program never writes beside its binary.
#pragma once

#include <QString>

// The data folder for a start with the given --data-dir value (empty: none given).
QString ChooseDataFolder(const QString& dataDirOption);
// The delivered configuration: in the installed share folder, or in the build tree's data folder.
QString DeliveredConfigPath();
// Copies the delivered configuration into the folder (owner-only permissions) when the folder holds no
// configuration yet. False only when a copy was needed and failed.
bool ProvideDeliveredConfig(const QString& folder);
