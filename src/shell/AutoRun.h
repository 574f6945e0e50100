// Start with the desktop session: an XDG autostart entry "<name>.desktop" in the user's autostart folder
// whose Exec line runs the program. "Set" for this program means the entry exists and runs this very
// executable, so a copy elsewhere does not count.
#pragma once

#include <QString>

inline constexpr char kAutoRunName[] = "Sift-Gate";

// Writes (atomically) the entry that runs command at login; false when it cannot be written.
bool SetAutoRun(const QString& name, const QString& command);
// Removes the entry when it exists; false only when an existing entry could not be removed.
bool RemoveAutoRun(const QString& name);
// True when the entry exists and the session starts it (not Hidden=true, not
// X-GNOME-Autostart-enabled=false).
bool AutoRunExists(const QString& name);
// The program the entry's Exec line runs (its first argument, unquoted), empty when there is no entry.
QString ReadAutoRun(const QString& name);

// The program's own view: set when the entry runs this executable (QCoreApplication::applicationFilePath).
bool IsAutoStartSet();
bool SetAutoStart(bool enabled);
