// One process per data folder: the tray program and the command-line check both hold this lock while they
// work with the data files, so that neither overwrites the other's changes.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

inline constexpr char kDataFolderLockName[] = "siftgate.lock";
inline constexpr char kAlreadyRunningText[] =
    "Sift-Gate is already running. The icon is displayed in the system tray.";

class TDataFolderLock
{
public:
    TDataFolderLock(); // the lock file of the current data folder
    // False when another live process holds the lock (a lock left by a crashed process is taken over), or
    // when no lock file can be made in the folder (HeldByAnother tells which).
    bool TryLock();
    bool HeldByAnother() const;

private:
    std::unique_ptr<QLockFile> m_lock;
};
