// Every data file the program writes comes back byte for byte through decrypt and encrypt, so a user can
// inspect and repair any of them with the tool.
#include "common/DataFolder.h"
#include "common/DateTime.h"
#include "engine/ProgramData.h"
#include "storage/SecretIniFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives an empty array when the file cannot be opened, so a missing output fails the emptiness or
// equality checks below rather than this helper.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the data tool whose path is built into the test, waiting at most 30 seconds; a crash gives
// -1, so only a normal exit with code 0 passes the callers' checks.
int RunTool(const QStringList& args, const QString& stdoutFile = {})
{
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(QStringLiteral(SIFTGATE_DATA_TOOL), args);
    EXPECT_TRUE(process.waitForFinished(30000));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(DataToolRoundTrip, EveryFileTheProgramWrites)
{
    QTemporaryDir dir;
    SetDataFolder(dir.path());
    {
        // Kept in its own scope so the data object is gone before its files are read back.
        TProgramData data;
        ASSERT_TRUE(data.LoadAll());
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me@home.test"));
        // The password mixes a non-ASCII letter with =, ; and brackets, so the round trip must
        // keep them exactly as written.
        account->SetPopPassword(QStringLiteral("p\u00e4ss=;[x]"));
        data.MailAccounts().Add(std::move(account));
        data.ApprovedAddresses().AddCopy(
            TApprovedAddress(QStringLiteral("friend@x.org"), QStringLiteral("J\u00fcrgen")));
        data.ControlCodes().IssueCode(QStringLiteral("stranger@y.org"));
        data.ControlCodes().RejectAddress(QStringLiteral("spam@z.org"));
        data.DeletedMailLog().AddEntry(QStringLiteral("stranger@y.org"), QStringLiteral("Stranger"), false,
                                       123456, 2048, Now(), QStringLiteral("Gr\u00fc\u00dfe"),
                                       QStringLiteral("me@home.test"));
        ASSERT_TRUE(data.SaveAll());
    }
    SetDataFolder(QString());

    // The same plain and copy paths serve each file, and removing them after each pass keeps one
    // file's output from reaching the next.
    for (const char* name : {kConfigFileName, kCodesFileName, kDeletedFileName}) {
        const QString original = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::exists(original)) << name;
        const QString plain = dir.filePath(QStringLiteral("plain.ini"));
        const QString copy = dir.filePath(QStringLiteral("copy.sif"));
        // Decrypt writes its plain text to standard output, which RunTool sends into plain.ini.
        ASSERT_EQ(RunTool({QStringLiteral("decrypt"), original}, plain), 0) << name;
        EXPECT_FALSE(ReadBytes(plain).isEmpty()) << name;
        ASSERT_EQ(RunTool({QStringLiteral("encrypt"), plain, copy}), 0) << name;
        EXPECT_EQ(ReadBytes(copy), ReadBytes(original)) << name;
        QFile::remove(plain);
        QFile::remove(copy);
    }
}

} // namespace
