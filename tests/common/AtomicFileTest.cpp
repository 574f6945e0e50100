/*
 * Tests WriteFileAtomically. A successful save replaces the whole content, leaves the file with
 * owner-only permissions (owner write kept) and leaves no temporary file beside it. A failed save
 * returns false, fills the error text, leaves an existing path as it was and creates nothing in a
 * folder that does not exist.
 */
#include "common/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// A file that cannot be opened reads as an empty array, so a missing file fails the comparison
// instead of aborting the test.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST(AtomicFile, WritesPrivateFilesAndReplacesWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.sif"));
    ASSERT_TRUE(WriteFileAtomically(path, "first version, rather long"));
    // A file that was readable by others before is private after the next save.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // The shorter second text shows that no tail of the longer first version is left behind.
    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(readAll(path), QByteArray("second"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(path) & others, QFileDevice::Permissions());
    EXPECT_TRUE(QFile::permissions(path).testFlag(QFileDevice::WriteOwner));
    // Hidden entries are counted too, so a leftover temporary whose name starts with a dot would
    // also make the count exceed one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";
}

TEST(AtomicFile, FailureLeavesTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    // A folder where the file should be: the save cannot succeed, and must say so.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inner")));
    QString error;
    EXPECT_FALSE(WriteFileAtomically(blocked, "content", &error));
    EXPECT_FALSE(error.isEmpty());
    // The folder in the way must still be there after the failed save.
    EXPECT_TRUE(QFileInfo(blocked).isDir());

    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/file.sif"));
    EXPECT_FALSE(WriteFileAtomically(missingFolder, "content"));
    EXPECT_FALSE(QFile::exists(missingFolder));
}
