#include "engine/DataFolderLock.h"

#include "common/DataFolder.h"

TDataFolderLock::TDataFolderLock()
    : m_lock(std::make_unique<QLockFile>(DataFilePath(QString::fromLatin1(kDataFolderLockName))))
{
    m_lock->setStaleLockTime(0); // a live holder is never stale; a dead one is detected by its process id
}

bool TDataFolderLock::TryLock()
{
    return m_lock->isLocked() || m_lock->tryLock(0);
}

bool TDataFolderLock::HeldByAnother() const
{
    return m_lock->error() == QLockFile::LockFailedError;
}
