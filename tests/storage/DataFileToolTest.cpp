/*
 * Tests the data tool as a separate process, driving its decrypt and encrypt commands through
 * RunTool and checking exit codes, standard output, standard error and the files left behind. The
 * files under test are written by the program's own storage classes, so a decrypt followed by an
 * encrypt must give back the very bytes those classes wrote. Bad input must end with exit code 1
 * for a file problem or 2 for a wrong command, with exactly one line on standard error and no
 * output file. The last test loads the delivered configuration and checks its challenge templates.
 */
#include "StorageTestSupport.h"

#include "storage/ApprovedLists.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"

#include <QProcess>

using namespace storagetest;

namespace {

// What one run of the tool left behind: its exit code and everything it wrote to its two output
// streams.
struct ToolRun
{
    // Stays -1 when the tool did not end normally, for example after a crash, so a crash can never
    // pass for an exit code a test expects.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool; its standard output goes to stdoutFile when one is given.
ToolRun RunTool(const QStringList& args, const QString& stdoutFile = {})
{
    QProcess process;
    // With standard output sent to a file, out comes back empty, but the error stream is still
    // captured.
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(QStringLiteral(SIFTGATE_DATA_TOOL), args);
    // A run that does not finish within thirty seconds fails the test, yet its streams are still
    // returned.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Gives the temporary-folder fixture its own name for these tests.
class DataFileTool : public TempFolder
{
};

} // namespace

TEST_F(DataFileTool, RoundTripsAFileTheProgramWrote)
{
    const QString path = ConfigPath();
    {
        TSecretIniFile file(path);
        TMailAccounts accounts;
        accounts.Add(std::make_unique<TMailAccount>());
        accounts.Items(0).SetMailAddress(QStringLiteral("me@x.org"));
        // The password holds "=", ";", brackets and a non-ASCII letter, and the plain text must
        // show all of them unchanged.
        accounts.Items(0).SetPopPassword(QStringLiteral("p=\u00e4;[x]"));
        accounts.SaveToIni(file);
        TGeneralParameters().SaveToIni(file);
        file.UpdateFile();
    }
    const ToolRun decrypted = RunTool({QStringLiteral("decrypt"), path});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err.constData();
    // The decrypted text ends each line with a single line feed, and the account section comes
    // first.
    EXPECT_TRUE(decrypted.out.startsWith("[MAILACCOUNT_0]\nMAILADDRESS=me@x.org\n"));
    // The non-ASCII letter is printed in its UTF-8 form.
    EXPECT_TRUE(decrypted.out.contains("POPPASSWORD=p=\xc3\xa4;[x]\n"));

    const QString plain = PathOf(QStringLiteral("plain.ini"));
    WriteBytes(plain, decrypted.out);
    const QString copy = PathOf(QStringLiteral("copy.sif"));
    const ToolRun encrypted = RunTool({QStringLiteral("encrypt"), plain, copy});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err.constData();
    // Equal bytes show two things: enciphering is repeatable, and the line feeds of the decrypted
    // text come back as the line breaks the program writes itself.
    EXPECT_EQ(ReadBytes(copy), ReadBytes(path)) << "the same bytes as the program's own file";
}

TEST_F(DataFileTool, BadInputGivesOneLineAndNoOutputFile)
{
    const QString foreign = PathOf(QStringLiteral("foreign.sif"));
    WriteBytes(foreign, "[GENERAL]\r\nCHECKTIME=5\r\n");
    const QString truncated = PathOf(QStringLiteral("truncated.sif"));
    // Sixty bytes stop inside the validator, which the storage tests show to be 74 bytes long.
    WriteBytes(truncated, EncipheredFile("[A]\r\nK=V\r\n").left(60));
    const QString enciphered = MakeDataFile(QStringLiteral("data.sif"), "[A]\r\nK=V\r\n");
    const QString out = PathOf(QStringLiteral("out.sif"));
    const QString missing = PathOf(QStringLiteral("missing.ini"));
    const QString noFolder = PathOf(QStringLiteral("no/such/folder/out.sif"));

    // Each case gives the arguments and the expected exit code: 1 where a file cannot be read or
    // written, and 2 where the command is missing or unknown.
    const struct
    {
        const char* what;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"decrypt a missing file", {"decrypt", missing}, 1},
        {"decrypt a foreign file", {"decrypt", foreign}, 1},
        {"decrypt a truncated file", {"decrypt", truncated}, 1},
        {"encrypt a missing file", {"encrypt", missing, out}, 1},
        {"encrypt a data file again", {"encrypt", enciphered, out}, 1},
        {"encrypt into a missing folder", {"encrypt", foreign, noFolder}, 1},
        {"no command", {}, 2},
        {"unknown command", {"show", foreign}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        // This is checked after every case, so even a failed decrypt must never create the encrypt
        // target.
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_FALSE(QFile::exists(noFolder));
    }
    // The message given for a file that is not in the program's data format.
    EXPECT_TRUE(RunTool({"decrypt", foreign}).err.contains("Invalid password or file format"));
}

TEST_F(DataFileTool, APlainTextThatRepeatsASectionIsRefusedNamingBothLines)
{
    // Hand-edited texts: a stale second keyword section, and two records under one number.
    const struct
    {
        const char* what;
        QByteArray text;
        QByteArray lines;
    } cases[] = {
        {"keywords twice",
         "[GENERAL]\nCHECKTIME=5\n[ACCEPTEDWORDS]\nLINE_0=invoice\n\n[acceptedwords]\nLINE_0=viagra\n",
         "line 6 repeats the section [acceptedwords] of line 3"},
        {"a record number twice",
         "[ENABLEDADDRESS_0]\r\nVALUE=first@x.org\r\n[ENABLEDADDRESS_1]\r\nVALUE=b@x.org\r\n"
         "[ENABLEDADDRESS_0]\r\nVALUE=second@x.org\r\n",
         "line 5 repeats the section [ENABLEDADDRESS_0] of line 1"},
        {"a repeat behind a byte-order mark", "[A]\nK=1\n\xEF\xBB\xBF[a]\nK=2\n",
         "line 3 repeats the section [a] of line 1"},
    };
    const QString plain = PathOf(QStringLiteral("plain.ini"));
    const QString out = PathOf(QStringLiteral("out.sif"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(plain, c.text);
        const ToolRun run = RunTool({QStringLiteral("encrypt"), plain, out});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.lines)) << run.err.constData();
        // A refused text leaves no output file.
        EXPECT_FALSE(QFile::exists(out));
    }
}

// Two plain files that each began with a byte-order mark, joined by hand: the program loads every approved
// sender the decrypt shows, and decrypt then encrypt gives the same file.
TEST_F(DataFileTool, ByteOrderMarksOfJoinedFilesHideNoSection)
{
    const QString plain = PathOf(QStringLiteral("plain.ini"));
    WriteBytes(plain, "\xEF\xBB\xBF[ENABLEDADDRESS_0]\r\nVALUE=a@x.org\r\n"
                      "\xEF\xBB\xBF[ENABLEDADDRESS_1]\r\nVALUE=b@x.org\r\n");
    const QString data = ConfigPath();
    // Both marked headers must come through as sections, which the count of two approved senders
    // then shows.
    ASSERT_EQ(RunTool({QStringLiteral("encrypt"), plain, data}).exitCode, 0);
    TApprovedAddresses approved;
    {
        TSecretIniFile file(data);
        approved.LoadFromIni(file);
    }
    ASSERT_EQ(approved.Count(), 2);
    EXPECT_EQ(approved.Items(1).Address(), QStringLiteral("b@x.org"));

    const ToolRun decrypted = RunTool({QStringLiteral("decrypt"), data});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err.constData();
    // The decrypt shows no marks, ends each line with a line feed and follows each section with a
    // blank line.
    EXPECT_EQ(decrypted.out, "[ENABLEDADDRESS_0]\nVALUE=a@x.org\n\n[ENABLEDADDRESS_1]\nVALUE=b@x.org\n\n");
    WriteBytes(plain, decrypted.out);
    const QString copy = PathOf(QStringLiteral("copy.sif"));
    ASSERT_EQ(RunTool({QStringLiteral("encrypt"), plain, copy}).exitCode, 0);
    // The marked text and its clean decrypt encipher to the same bytes, so the marks never reached
    // the data file.
    EXPECT_EQ(ReadBytes(copy), ReadBytes(data));
}

TEST_F(DataFileTool, APlainTextThatCannotBeWrittenOutIsAFailure)
{
    // A decrypt into a full disk must not pass for a complete copy that may be enciphered back later.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full on this machine";
    const QString data = MakeDataFile(QStringLiteral("data.sif"), "[A]\r\nK=V\r\n");
    // Writes to /dev/full fail as they would on a full disk. Only standard output goes there, so
    // the error line can still be read.
    const ToolRun run = RunTool({QStringLiteral("decrypt"), data}, QStringLiteral("/dev/full"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
}

TEST(DeliveredConfiguration, HoldsEnglishAndGermanTemplatesAtTheirPositions)
{
    TConfigSettings config;
    // SIFTGATE_DELIVERED_CONFIG is a path fixed when the tests are built.
    ASSERT_TRUE(config.Load(QStringLiteral(SIFTGATE_DELIVERED_CONFIG)));
    EXPECT_TRUE(config.ConfigLoaded());
    const TChallengeTemplates& mails = config.ChallengeTemplates();
    ASSERT_GE(mails.Count(), 2);
    for (int i = 0; i < mails.Count(); ++i)
        EXPECT_EQ(mails.Items(i).LanguageID(), i) << "the list position selects the template";
    EXPECT_EQ(mails.GetLanguageNames().mid(0, 2), (QStringList{"English", "Deutsch"}));
    EXPECT_TRUE(mails.GetText(0).contains(QLatin1String("six-digit code")));
    EXPECT_TRUE(mails.GetText(1).contains(QStringLiteral("Empf\u00e4nger")));
    // The delivered configuration holds no accepted words.
    EXPECT_EQ(config.AcceptedWords().Count(), 0);
}
