// Damaged data files through the loader the program uses (TProgramData's LoadAll and SaveAll): sound
// files written by the program are mutated, as enciphered bytes and as plain text enciphered afterwards, and
// every round checks what a user relies on rather than only that nothing crashed:
// - what an owner could not read stays in the file as it was (a file that fails validation keeps every
//   byte), so a damaged file can still be repaired by hand;
// - what an owner read comes back equal after the save, and a second load and save writes the same bytes.
// The random generator starts from a fixed value, so a failure repeats; the round count keeps the program to
// a few seconds.
#include "DataFileCommands.h"
#include "common/DataFolder.h"
#include "engine/ProgramData.h"
#include "storage/DataFileCipher.h"
#include "storage/SecretIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>

namespace {

using TRandom = std::mt19937;

int Pick(TRandom& random, int below)
{
    return std::uniform_int_distribution<int>(0, below - 1)(random);
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Enciphered(QByteArray plain)
{
    CipherBuffer(plain, kDataPassPhrase);
    return plain;
}

// A data file's text, deciphered, for readable failure messages.
std::string Plain(const QByteArray& file)
{
    return Enciphered(file).toStdString();
}

// The data files and the steps of LoadAll that read each, by their failure messages.
struct DataFile
{
    const char* name;
    std::vector<const char*> loadMessages;
};

const std::array kFiles{
    DataFile{kConfigFileName,
             {"Unsuccessful reading of general configurations.",
              "Unsuccessful reading of approved addresses.", "Unsuccessful reading of approved domains.",
              "Unsuccessful reading of mail account settings."}},
    DataFile{kCodesFileName, {"Unsuccessful reading of control codes."}},
    DataFile{kDeletedFileName, {"Unsuccessful reading of deleted e-mail data."}},
};

// The sections of the configuration file each owner writes, by name prefix (ignoring case).
QStringList OwnedPrefixes(const QString& loadMessage)
{
    if (loadMessage.contains(QLatin1String("general")))
        return {QStringLiteral("GENERAL"), QStringLiteral("ACCEPTEDWORDS")}; // whole names
    if (loadMessage.contains(QLatin1String("addresses")))
        return {QStringLiteral("ENABLEDADDRESS_")};
    if (loadMessage.contains(QLatin1String("domains")))
        return {QStringLiteral("ENABLEDDOMAIN_")};
    return {QStringLiteral("MAILACCOUNT_")};
}

bool Owned(const QString& section, const QStringList& prefixes)
{
    for (const QString& prefix : prefixes) {
        const bool whole = !prefix.endsWith(QLatin1Char('_'));
        if (whole ? SameName(section, prefix) : section.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The sections of an enciphered file with the given prefixes, as the program reads them; none when the file
// does not read at all.
std::optional<QStringList> OwnedSections(const QString& path, const QStringList& prefixes)
{
    try {
        TSecretIniFile file(path);
        QStringList lines;
        for (const QString& section : file.ReadSections()) {
            if (!Owned(section, prefixes))
                continue;
            lines.append(section);
            lines += file.ReadSectionValues(section);
        }
        return lines;
    } catch (const ESiftGate&) {
        return std::nullopt;
    }
}

// What the program holds of each owner of the configuration file, as text (dates to 15 digits, as stored).
QStringList Dump(TProgramData& data, const QString& loadMessage)
{
    QStringList out;
    if (loadMessage.contains(QLatin1String("general"))) {
        const TGeneralParameters& g = data.Config().GeneralParameters();
        for (const int value :
             {g.NetTestTime(), g.MailLanguage(), int(g.ImportMode()), g.CheckTime(), int(g.PopupEnabled()),
              g.PopupCount(), g.PopupDays(), int(g.NotifyEnabled()), int(g.ProgramMode()), g.ChallengeCap(),
              int(g.KeepRemoved()), g.KeepDays(), g.KeepMb()})
            out.append(QString::number(value));
        out.append(g.CodeImageText());
        out.append(QString::number(g.LastPopup(), 'g', 15));
        out += data.Config().AcceptedWords().Words();
        const TChallengeTemplates& mails = data.Config().ChallengeTemplates();
        for (int i = 0; i < mails.Count(); ++i)
            out += QStringList{mails.Items(i).Caption(), mails.Items(i).Text(), mails.Items(i).ImageText()};
    } else if (loadMessage.contains(QLatin1String("addresses"))) {
        for (int i = 0; i < data.ApprovedAddresses().Count(); ++i)
            out += QStringList{data.ApprovedAddresses().Items(i).Address(),
                               data.ApprovedAddresses().Items(i).Name()};
    } else if (loadMessage.contains(QLatin1String("domains"))) {
        for (int i = 0; i < data.ApprovedDomains().Count(); ++i)
            out.append(data.ApprovedDomains().Items(i).Value());
    } else {
        for (int i = 0; i < data.MailAccounts().Count(); ++i) {
            const TMailAccount& a = data.MailAccounts().Items(i);
            out += QStringList{a.MailAddress(),
                               a.PopServer(),
                               QString::number(a.PopPort()),
                               a.PopAccount(),
                               a.PopPassword(),
                               a.SmtpServer(),
                               QString::number(a.SmtpPort()),
                               a.SmtpAccount(),
                               a.SmtpPassword(),
                               QString::number(int(a.PopSecurity())),
                               QString::number(int(a.SmtpSecurity())),
                               a.PopCertSha256(),
                               a.SmtpCertSha256(),
                               QString::number(a.CheckSender()),
                               QString::number(a.DeleteUnknown())};
        }
    }
    return out;
}

// Sound files as the program writes them, with the features a damaged copy should meet: every owner of the
// shared file, texts with "=", ";" and brackets, text beyond ASCII, templates the program only reads.
void WriteSoundFiles()
{
    TProgramData data;
    ASSERT_TRUE(data.LoadAll());
    TGeneralParameters& general = data.Config().GeneralParameters();
    general.SetCheckTime(20);
    general.SetMode(TProgramMode::MarkForDeletion);
    general.SetLastPopup(46023.59375);
    data.Config().AcceptedWords().AddWord(QStringLiteral("invoice"));
    data.Config().AcceptedWords().AddWord(QStringLiteral("Gr\u00fc\u00dfe"));
    for (int i = 0; i < 3; ++i) {
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me%1@home.test").arg(i));
        account->SetPopServer(QStringLiteral("pop.home.test"));
        account->SetPopPassword(QStringLiteral("p=\u00e4;[x]%1").arg(i));
        account->SetPopSecurity(TSecurity::ImplicitTls);
        data.MailAccounts().Add(std::move(account));
        data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend%1@x.org").arg(i),
                                                          QStringLiteral("J\u00fcrgen [%1]").arg(i)));
        data.ApprovedDomains().Add(std::make_unique<TApprovedDomain>(QStringLiteral("good%1.org").arg(i)));
        data.ControlCodes().IssueCode(QStringLiteral("stranger%1@y.org").arg(i));
        data.DeletedMailLog().AddEntry(QStringLiteral("stranger%1@y.org").arg(i), QStringLiteral("S"), i == 1,
                                       123456, 2048, Now() - i, QStringLiteral("Gr\u00fc\u00dfe %1").arg(i),
                                       QStringLiteral("me0@home.test"));
    }
    data.ControlCodes().RejectAddress(QStringLiteral("spam@z.org"));
    ASSERT_TRUE(data.SaveAll());

    // The templates come with the program; the program never writes them.
    const QString config = DataFilePath(QString::fromLatin1(kConfigFileName));
    TSecretIniFile file(config);
    file.WriteString(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("CAPTION"), QStringLiteral("English"));
    file.WriteString(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("LINE_0"), QStringLiteral("Your code: "));
    file.WriteString(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("IMAGETEXT"), QStringLiteral("Code:"));
    file.UpdateFile();
}

QByteArray Mutate(QByteArray bytes, TRandom& random)
{
    static const QByteArray tokens[] = {
        "[",
        "]",
        "\r\n",
        "\n",
        "\r",
        "=",
        ";",
        QByteArray(1, '\0'),
        "\xC3",
        "\xEF\xBB\xBF",
        "0x",
        "-",
        "999999999999",
        "[GENERAL]\r\n",
        "[ACCEPTEDWORDS]\r\n",
        "[ENABLEDADDRESS_0]\r\n",
        "[enabledaddress_00]\r\n",
        "[ENABLEDDOMAIN_x]\r\n",
        "[MAILACCOUNT_1]\r\n",
        "[GENERATEDCODES]\r\n",
        "LINE_7=",
        "VALUE=",
        "|",
        "@",
    };
    const int edits = 1 + Pick(random, 4);
    for (int e = 0; e < edits; ++e) {
        const int at = bytes.isEmpty() ? 0 : Pick(random, int(bytes.size()));
        switch (Pick(random, 6)) {
        case 0:
            if (!bytes.isEmpty())
                bytes[at] = char(Pick(random, 256));
            break;
        case 1: // mostly where a line starts, where headers and keys are taken as such
            bytes.insert(Pick(random, 3) ? bytes.lastIndexOf('\n', at) + 1 : at,
                         tokens[Pick(random, int(std::size(tokens)))]);
            break;
        case 2:
            bytes.remove(at, 1 + Pick(random, 16));
            break;
        case 3: { // a run of lines again elsewhere: repeated sections and keys
            const qsizetype from = bytes.lastIndexOf('\n', at) + 1;
            const qsizetype to = bytes.indexOf('\n', from + Pick(random, 120));
            const QByteArray lines = bytes.mid(from, to < 0 ? -1 : to + 1 - from);
            bytes.insert(bytes.isEmpty() ? 0 : Pick(random, int(bytes.size())), lines);
            break;
        }
        case 4:
            if (Pick(random, 4) == 0)
                bytes.truncate(at);
            break;
        default: // letter case, which names ignore
            for (qsizetype i = at; i < qMin(bytes.size(), qsizetype(at + 12)); ++i)
                bytes[i] = char(QChar::fromLatin1(bytes[i]).isUpper() ? QChar::toLower(uchar(bytes[i]))
                                                                      : QChar::toUpper(uchar(bytes[i])));
        }
    }
    return bytes;
}

struct LoadResult
{
    QStringList failed; // load messages
    std::array<QByteArray, kFiles.size()> saved;
};

TEST(DataFileFuzz, DamagedFilesKeepWhatFailedAndSaveWhatWasReadUnchanged)
{
    // In memory where the machine offers it: each save flushes its file to the disk, which would take most
    // of the time.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir dir = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
                            ? QTemporaryDir(shm + QStringLiteral("/siftgate-fuzz-XXXXXX"))
                            : QTemporaryDir();
    ASSERT_TRUE(dir.isValid());
    const QString sound = dir.filePath(QStringLiteral("sound"));
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString aside = dir.filePath(QStringLiteral("aside"));
    for (const QString& folder : {sound, work, aside})
        ASSERT_TRUE(QDir().mkpath(folder));
    SetDataFolder(sound);
    WriteSoundFiles();
    std::array<QByteArray, kFiles.size()> soundBytes;
    for (size_t f = 0; f < kFiles.size(); ++f)
        soundBytes[f] = ReadBytes(QDir(sound).filePath(QString::fromLatin1(kFiles[f].name)));
    SetDataFolder(work);
    const auto path = [&](size_t f) { return QDir(work).filePath(QString::fromLatin1(kFiles[f].name)); };
    const QByteArray validator = ValidatorDigits();

    TRandom random(20261213);
    int rounds = 0;
    int loadedWhole = 0;
    int failedValidation = 0;
    int failedInPart = 0;
    for (; rounds < 3000; ++rounds) {
        SCOPED_TRACE(testing::Message() << "round " << rounds);
        // Mostly the shared configuration file; now and then one of the others.
        const size_t damaged = Pick(random, 3) ? 0 : 1 + size_t(Pick(random, 2));
        std::array<QByteArray, kFiles.size()> before = soundBytes;
        if (Pick(random, 3) == 0) {
            before[damaged] = Mutate(before[damaged], random); // the enciphered bytes
        } else {
            QByteArray plain = Enciphered(before[damaged]).mid(validator.size());
            before[damaged] = Enciphered(validator + Mutate(plain, random)); // the text under the cipher
        }
        for (size_t f = 0; f < kFiles.size(); ++f)
            WriteBytes(path(f), before[f]);

        const auto loadAndSave = [&](QStringList* loadedOwners) {
            LoadResult result;
            TProgramData data({}, [&](const QString& message) { result.failed.append(message); });
            data.LoadAll();
            if (loadedOwners) {
                for (const char* message : kFiles[0].loadMessages)
                    loadedOwners->append(result.failed.contains(QLatin1String(message))
                                             ? QString()
                                             : Dump(data, QLatin1String(message)).join(QLatin1Char('\n')));
            }
            data.SaveAll();
            for (size_t f = 0; f < kFiles.size(); ++f)
                result.saved[f] = ReadBytes(path(f));
            return result;
        };
        QStringList firstDump;
        const LoadResult first = loadAndSave(&firstDump);
        const auto failedIn = [&](size_t f) {
            QStringList failed;
            for (const char* message : kFiles[f].loadMessages)
                if (first.failed.contains(QLatin1String(message)))
                    failed.append(QLatin1String(message));
            return failed;
        };

        // What failed to load stays as it was.
        WriteBytes(QDir(aside).filePath(QStringLiteral("before.sif")), before[damaged]);
        for (size_t f = 0; f < kFiles.size(); ++f) {
            const QStringList failed = failedIn(f);
            if (failed.isEmpty())
                continue;
            ASSERT_EQ(f, damaged) << "a sound file failed to load: "
                                  << failed.join(QLatin1Char('|')).toStdString();
            if (failed.size() == int(kFiles[f].loadMessages.size())) {
                ASSERT_EQ(Plain(first.saved[f]), Plain(before[f]))
                    << "a file no owner could read was written";
                ++failedValidation;
                continue;
            }
            ++failedInPart;
            for (const QString& message : failed) {
                const QStringList prefixes = OwnedPrefixes(message);
                const auto was = OwnedSections(QDir(aside).filePath(QStringLiteral("before.sif")), prefixes);
                const auto is = OwnedSections(path(f), prefixes);
                ASSERT_TRUE(was && is);
                ASSERT_EQ(*is, *was) << "the sections of an owner that failed to load were changed: "
                                     << message.toStdString();
            }
        }

        // What was read comes back equal, and is then written the same way again.
        QStringList secondDump;
        const LoadResult second = loadAndSave(&secondDump);
        for (qsizetype owner = 0; owner < firstDump.size(); ++owner) {
            if (!failedIn(0).contains(QLatin1String(kFiles[0].loadMessages[size_t(owner)]))) {
                ASSERT_EQ(secondDump[owner], firstDump[owner]) << kFiles[0].loadMessages[size_t(owner)];
            }
        }
        for (size_t f = 0; f < kFiles.size(); ++f) {
            if (failedIn(f).isEmpty()) {
                ASSERT_EQ(Plain(second.saved[f]), Plain(first.saved[f]))
                    << kFiles[f].name << ": a second save differs";
                loadedWhole += f == damaged;
            }
        }
        ASSERT_EQ(second.failed, first.failed) << "a save changed what loads";
    }
    SetDataFolder(QString());
    // The mutations reach both outcomes often enough to mean something.
    EXPECT_GT(loadedWhole, rounds / 10);
    EXPECT_GT(failedValidation, rounds / 20);
    EXPECT_GT(failedInPart, rounds / 100);
    RecordProperty("loadedWhole", loadedWhole);
    RecordProperty("failedValidation", failedValidation);
    RecordProperty("failedInPart", failedInPart);
}

} // namespace

namespace {

// ---- Through decrypt and encrypt ----

// A section's name and one of its lines; a section without lines is its name alone.
using TTable = QList<std::pair<QString, QString>>;

// The table of a data file as the program reads it.
TTable ProgramTable(const QString& path)
{
    TSecretIniFile file(path);
    TTable table;
    for (const QString& section : file.ReadSections()) {
        table.append({section, QString()});
        for (const QString& line : file.ReadSectionValues(section))
            table.append({section, line});
    }
    return table;
}

// The table as a user reads the text a decrypt printed: a line "[name]" opens a section.
TTable ShownTable(const QString& text)
{
    TTable table;
    QString section;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        if (IsSectionHeader(line)) {
            section = line.mid(1, line.size() - 2);
            table.append({section, QString()});
        } else if (!line.isEmpty()) {
            table.append({section, line});
        }
    }
    return table;
}

std::string ShowTable(const TTable& table)
{
    std::string text;
    for (const auto& [section, line] : table)
        text += "[" + section.toStdString() + "] " + line.toStdString() + "\n";
    return text;
}

} // namespace

// Plain texts as a user writes or joins them (byte-order marks at any line start, Windows-1252, repeats,
// every kind of line break) and damaged enciphered texts: what a decrypt prints is the table the program
// reads, and enciphering that print gives the same table again.
TEST(DataFileFuzz, DecryptShowsTheTableTheProgramReadsAndEncryptKeepsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.ini"));
    const QString first = dir.filePath(QStringLiteral("first.sif"));
    const QString second = dir.filePath(QStringLiteral("second.sif"));
    const QByteArray seed =
        "\xEF\xBB\xBF[GENERAL]\r\nCHECKTIME=5\r\n\r\n\xEF\xBB\xBF[ENABLEDADDRESS_0]\r\n"
        "VALUE=a@x.org\r\nNAME=J\xC3\xBCrgen\r\n;note\r\n[ENABLEDADDRESS_1]\nVALUE=b@x.org\n";
    TRandom random(1252);
    for (int round = 0; round < 400; ++round) {
        QString errors;
        QTextStream error(&errors);
        const QByteArray text = Mutate(seed, random);
        const bool asPlainText = Pick(random, 2);
        if (asPlainText) {
            WriteBytes(plain, text);
            if (EncryptDataFile(plain, first, error) != 0) {
                ASSERT_TRUE(errors.contains(QLatin1String("repeats the section"))) << errors.toStdString();
                continue;
            }
        } else {
            WriteBytes(first, Enciphered(ValidatorDigits() + text));
        }
        QString shown;
        QTextStream out(&shown);
        ASSERT_EQ(DecryptDataFile(first, out, error), 0) << errors.toStdString();
        const TTable table = ProgramTable(first);
        EXPECT_EQ(ShownTable(shown), table) << "shown:\n"
                                            << shown.toStdString() << "read:\n"
                                            << ShowTable(table);

        WriteBytes(plain, shown.toUtf8());
        ASSERT_EQ(EncryptDataFile(plain, second, error), 0) << errors.toStdString();
        EXPECT_EQ(ProgramTable(second), table);
        if (::testing::Test::HasFailure())
            FAIL() << "round " << round << (asPlainText ? " (plain text)" : " (enciphered)") << ":\n"
                   << text.toStdString();
    }
}
