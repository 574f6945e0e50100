/*
 * Tests TSecretIniFile, the enciphered INI table: the cipher and its validator, how a file loads
 * (encodings, line breaks, byte-order marks, repeated sections, damaged text), how reads parse
 * values, how writes keep the order of sections and keys, and what UpdateFile leaves on disk. A
 * table reads its path on first access. A missing file reads as empty and is picked up once it
 * appears, while a file that fails the validator raises on reads, writes and saves and is left as
 * it is. Several tests fork a child and either limit its file size or kill it, to show that a
 * failed or interrupted save leaves the old file whole. Deciphered files are compared from byte 74
 * on, skipping the validator, which by itself makes up an empty table's file.
 */
#include "StorageTestSupport.h"

#include "storage/TextCodec.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storagetest;

namespace {

// The section name most of the value tests use.
const QString kS = QStringLiteral("S");

// A table with many large records, so that a save takes long enough to be interrupted.
void FillTable(TSecretIniFile& file, int sections, const QString& tag)
{
    // Each value is the tag followed by 200 "x" characters, so 200 records come to far more than
    // the 4096-byte limit the save tests set.
    const QString filler(200, QLatin1Char('x'));
    for (int i = 0; i < sections; ++i)
        file.WriteString(QStringLiteral("R_%1").arg(i), QStringLiteral("VALUE"), tag + filler);
}

// Runs the body in a forked child and returns the wait status; the child never returns into the test.
int RunInChild(const std::function<int()>& body)
{
    // The child runs body and leaves through _exit, which skips the exit handlers and stream
    // flushing that belong to the parent's test run.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    // The parent waits for the child, so the status holds either the child's exit code or the
    // signal that ended it.
    waitpid(pid, &status, 0);
    return status;
}

// Gives the temporary-folder fixture its own name for these tests.
class SecretIniFile : public TempFolder
{
};

} // namespace

TEST(Cipher, KeyBytesFollowThePassPhraseRule)
{
    // Enciphering zero bytes shows the key: 0 where the position divides 18, the last character ("V")
    // after position 18, and the character at (18 mod i) elsewhere.
    QByteArray zeros(21, '\0');
    CipherBuffer(zeros, kDataPassPhrase);
    // Twenty-one bytes reach past position 18, where the last-character part of the rule begins.
    EXPECT_EQ(zeros, QByteArray("\0\0\0LW\0AL\0QE-OAWLO\0VVV", 21));

    QByteArray data;
    // Three hundred varied bytes, longer than either pass phrase.
    for (int i = 0; i < 300; ++i)
        data.append(char(i * 7 + 3));
    QByteArray buffer = data;
    CipherBuffer(buffer, "some other phrase");
    EXPECT_NE(buffer, data);
    // A second call with the same phrase restores the data, so the cipher is its own inverse.
    CipherBuffer(buffer, "some other phrase");
    EXPECT_EQ(buffer, data) << "the same call deciphers";

    CipherBuffer(buffer, QByteArray());
    EXPECT_EQ(buffer, data) << "an empty pass phrase changes nothing";
}

TEST_F(SecretIniFile, EmptyTableIsTheBareValidatorInAPrivateFile)
{
    const QString path = ConfigPath();
    TSecretIniFile file(path);
    // Before any save, a missing file is not Loaded.
    EXPECT_FALSE(file.Loaded());
    EXPECT_TRUE(file.ReadSections().isEmpty()) << "a missing file reads as empty";
    // Saving the empty table creates the file, and from then on the table counts as Loaded.
    file.UpdateFile();
    EXPECT_TRUE(file.Loaded());

    const QByteArray bytes = ReadBytes(path);
    // Seventy-four bytes: the file holds the validator text and nothing else.
    ASSERT_EQ(bytes.size(), 74);
    EXPECT_EQ(DecipheredFile(path),
              QByteArray("536563726574496E6946696C652E50617373776F726456616C696461746F72537472696E67"));
    // The first 18 bytes are skipped because the key rule leaves some of them unchanged; every
    // byte after that must differ from the plain text.
    EXPECT_NE(bytes.mid(18), DecipheredFile(path).mid(18)) << "enciphered to the last byte";
    // Only read and write bits for the owner may be set: no execute bit and nothing for group or
    // others.
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());

    // A new table on the saved file reads it and counts as Loaded.
    TSecretIniFile reread(path);
    EXPECT_TRUE(reread.Loaded());
    EXPECT_TRUE(reread.ReadSections().isEmpty());
}

TEST_F(SecretIniFile, UnreadableFilesRaiseAndAreNeverOverwritten)
{
    QByteArray valid = EncipheredFile("[A]\r\nK=V\r\n\r\n");
    // The validator and text in plain form, not enciphered.
    QByteArray plain = ValidatorDigits() + "[A]\r\nK=V\r\n";
    // The right layout, but enciphered with another phrase below.
    QByteArray other = ValidatorDigits() + "[A]\r\nK=V\r\n";
    CipherBuffer(other, "ANOTHER-PHRASE");
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"other pass phrase", other},        {"plain INI text", QByteArray("[A]\r\nK=V\r\n")},
        {"plain validator and text", plain}, {"truncated inside the validator", valid.left(50)},
        {"empty file", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty existing file fails like the other cases, unlike a missing file, which reads as
        // an empty table.
        const QString path = PathOf(QStringLiteral("bad.sif"));
        WriteBytes(path, c.bytes);
        TSecretIniFile file(path); // construction succeeds
        try {
            // The first access reads the file and raises.
            file.ReadString(QStringLiteral("A"), QStringLiteral("K"), QString());
            ADD_FAILURE() << "no error raised";
        } catch (const EInvalidPassword& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid password or file format"));
        }
        // Writes raise as well, so nothing can be added to a table that failed to load.
        EXPECT_THROW(file.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("new")),
                     EInvalidPassword);
        // A save also raises, rather than writing over the unreadable file.
        EXPECT_THROW(file.UpdateFile(), EInvalidPassword);
        EXPECT_EQ(ReadBytes(path), c.bytes) << "left untouched on disk";
    }
}

TEST_F(SecretIniFile, ValueReadingRules)
{
    TSecretIniFile file(QString{});
    // The lines come from splitting on line feeds. The later [s] repeats [S] in another case, so
    // its Key is never read.
    file.SetStrings(
        QString::fromLatin1(
            "[S]\nKey=first\nKEY=second\nNoEquals\nEq=a=b\nBlank=\nHex=0x1F\nHexUpper=0X10\nHexBare=0x\n"
            "HexTwice=0x0x1F\nHexSigned=0x+1F\nHexBlank=0x "
            "1F\nNeg=-5\nWord=abc\nComma=1,5\nDot=2.25\nExp=1E3\nOff=0\nOn=2\n[s]\nKey=shadowed")
            .split(QLatin1Char('\n')));
    const struct
    {
        const char* key;
        QString text;
        // ReadInteger's expected result; 7 is its default.
        int integer;
        // ReadFloat's expected result; 9.5 is its default.
        double real;
    } cases[] = {
        // key        ReadString (default "-")   ReadInteger (default 7)   ReadFloat (default 9.5)
        {"key", QStringLiteral("first"), 7, 9.5}, // first match, any case, first section of the name
        {"KEY", QStringLiteral("first"), 7, 9.5},
        {"NoEquals", QStringLiteral("-"), 7, 9.5}, // a line without "=" has no name
        {"Eq", QStringLiteral("a=b"), 7, 9.5},     // the value is everything after the first "="
        {"Blank", QString(), 7, 9.5},
        {"Hex", QStringLiteral("0x1F"), 31, 9.5},
        {"HexUpper", QStringLiteral("0X10"), 16, 9.5},
        {"HexBare", QStringLiteral("0x"), 7, 9.5},
        {"HexTwice", QStringLiteral("0x0x1F"), 7, 9.5}, // only hex digits after "0x"
        {"HexSigned", QStringLiteral("0x+1F"), 7, 9.5},
        {"HexBlank", QStringLiteral("0x 1F"), 7, 9.5},
        {"Neg", QStringLiteral("-5"), -5, -5.0},
        {"Word", QStringLiteral("abc"), 7, 9.5},
        {"Comma", QStringLiteral("1,5"), 7, 1.5},
        {"Dot", QStringLiteral("2.25"), 7, 2.25},
        {"Exp", QStringLiteral("1E3"), 7, 1000.0},
        {"Missing", QStringLiteral("-"), 7, 9.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QLatin1String(c.key);
        // ReadString returns everything after the first "=" of the first key that matches ignoring
        // case.
        EXPECT_EQ(file.ReadString(kS, key, QStringLiteral("-")), c.text);
        // ReadInteger takes decimal with a sign, or "0x"/"0X" followed by hex digits only. So
        // "0x1F" gives 31, while "0x", "0x0x1F", "0x+1F" and "0x 1F" all give the default 7.
        EXPECT_EQ(file.ReadInteger(kS, key, 7), c.integer);
        // ReadFloat accepts a comma or a dot as the decimal separator, and an exponent. So "1,5"
        // gives 1.5 and "1E3" gives 1000, while ReadInteger gives the default for both.
        EXPECT_DOUBLE_EQ(file.ReadFloat(kS, key, 9.5), c.real);
    }
    // ReadBool reads 0 as false and any other number as true, as 2 shows.
    EXPECT_FALSE(file.ReadBool(kS, QStringLiteral("Off"), true));
    EXPECT_TRUE(file.ReadBool(kS, QStringLiteral("On"), false));
    EXPECT_TRUE(file.ReadBool(kS, QStringLiteral("Word"), true)) << "not a number: the default";
    EXPECT_EQ(file.ReadString(QStringLiteral("Nowhere"), QStringLiteral("Key"), QStringLiteral("-")),
              QStringLiteral("-"));
}

TEST_F(SecretIniFile, FloatsUseADotWhateverTheLocale)
{
    // German formats decimals with a comma, so this shows that writes and reads ignore the default
    // locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TSecretIniFile file(QString{});
    file.WriteFloat(kS, QStringLiteral("A"), 46000.25);
    file.WriteString(kS, QStringLiteral("B"), QStringLiteral("3.5"));
    EXPECT_EQ(file.ReadString(kS, QStringLiteral("A"), QString()), QStringLiteral("46000.25"));
    EXPECT_DOUBLE_EQ(file.ReadFloat(kS, QStringLiteral("A"), 0), 46000.25);
    EXPECT_DOUBLE_EQ(file.ReadFloat(kS, QStringLiteral("B"), 0), 3.5);
    // Restored so that later tests see the C locale.
    QLocale::setDefault(QLocale::c());
}

TEST_F(SecretIniFile, WritesKeepOrderAndSectionsRoundTrip)
{
    // On load, the comment line and the key before the first header are dropped. The indented key
    // keeps its blanks, and " [NotAHeader]", with its leading blank, is an ordinary line rather
    // than a header.
    const QString path = MakeDataFile(QStringLiteral("order.sif"),
                                      "; a comment\r\norphan=dropped\r\n[B]\r\nx=1\r\ny=2\r\n[Empty]\r\n\r\n"
                                      "[C]\r\n  indented=kept as is\r\n [NotAHeader]\r\n");
    {
        TSecretIniFile file(path);
        EXPECT_EQ(file.ReadSections(), (QStringList{"B", "Empty", "C"}));
        // ReadSections still lists [Empty].
        EXPECT_FALSE(file.SectionExists(QStringLiteral("Empty"))) << "an empty section counts as absent";
        EXPECT_TRUE(file.SectionExists(QStringLiteral("b")));
        // ReadSection gives key names. " [NotAHeader]" has no "=", so it gives an empty name.
        EXPECT_EQ(file.ReadSection(QStringLiteral("C")), (QStringList{"  indented", QString()}));

        // The key matches "x" ignoring case, and the line takes the new spelling "X", as the saved
        // text shows.
        file.WriteString(QStringLiteral("b"), QStringLiteral("X"),
                         QStringLiteral("changed"));                                       // keeps its place
        file.WriteString(QStringLiteral("B"), QStringLiteral("z"), QStringLiteral("3"));   // goes last
        file.WriteString(QStringLiteral("New"), QStringLiteral("k"), QStringLiteral("v")); // new section last
        // "Y" deletes "y" through the same case-blind match. Deleting from a section that does not
        // exist does nothing.
        file.DeleteKey(QStringLiteral("B"), QStringLiteral("Y"));
        file.DeleteKey(QStringLiteral("Nowhere"), QStringLiteral("Y"));
        file.UpdateFile();
    }
    // The saved text uses CRLF and puts a blank line after every section, [Empty] included. The
    // dropped comment and orphan key are gone.
    EXPECT_EQ(DecipheredFile(path).mid(74),
              QByteArray("[B]\r\nX=changed\r\nz=3\r\n\r\n[Empty]\r\n\r\n[C]\r\n  indented=kept as is\r\n"
                         " [NotAHeader]\r\n\r\n[New]\r\nk=v\r\n\r\n"));

    TSecretIniFile reread(path);
    // EraseSection also ignores case, and a missing name is no error.
    reread.EraseSection(QStringLiteral("c"));
    reread.EraseSection(QStringLiteral("Nowhere"));
    EXPECT_EQ(reread.ReadSections(), (QStringList{"B", "Empty", "New"}));
    EXPECT_EQ(reread.ReadSectionValues(QStringLiteral("B")), (QStringList{"X=changed", "z=3"}));
}

TEST_F(SecretIniFile, LineBreaksOfAnyKindAndAZeroByteEndingTheText)
{
    const QString path = MakeDataFile(QStringLiteral("breaks.sif"),
                                      QByteArray("[A]\ra=1\nb=2\r\n\r\n[B]\nc=3\0[C]\r\nd=4\r\n", 31));
    TSecretIniFile file(path);
    // A lone carriage return, a lone line feed and CRLF all end a line. The zero byte ends the
    // text, so [C] is never read.
    EXPECT_EQ(file.ReadSections(), (QStringList{"A", "B"}));
    // The blank line between b=2 and [B] is not a value.
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("A")), (QStringList{"a=1", "b=2"}));
    EXPECT_EQ(file.ReadString(QStringLiteral("B"), QStringLiteral("c"), QString()), QStringLiteral("3"));
}

TEST_F(SecretIniFile, DamagedTextAfterTheValidatorLoadsWithoutHarm)
{
    // Random bytes drawn mostly from the characters that matter to the parser.
    const QByteArray alphabet("[]=;\r\n\0aZ \xc3\xa4\x80");
    // A fixed seed, so every run tests the same 100 texts.
    quint32 seed = 12345;
    for (int round = 0; round < 100; ++round) {
        QByteArray text;
        for (int i = 0; i < 300; ++i) {
            // A linear congruential step. The index takes bits 16 and up, whose sequence repeats
            // far less often than the low bits.
            seed = seed * 1103515245u + 12345u;
            text.append(alphabet[qsizetype((seed >> 16) % quint32(alphabet.size()))]);
        }
        const QString path = MakeDataFile(QStringLiteral("damaged.sif"), text);
        TSecretIniFile file(path);
        const QStringList lines = file.GetStrings();
        WriteBytes(path, file.EncodedContent()); // what UpdateFile writes, without a disk flush per round
        TSecretIniFile reread(path);
        // Reading, writing and reading again must give the same lines, so whatever the parser
        // keeps of a damaged text stays stable.
        ASSERT_EQ(reread.GetStrings(), lines)
            << "round " << round << ": what was read is written back as read";
    }
}

TEST_F(SecretIniFile, ARepeatedSectionNameIsDroppedWithItsLinesOnReading)
{
    // Read from a file and from lines: no line of a repeat is ever data, and erasing the first section of
    // a name leaves no older copy to be found.
    const QByteArray text =
        "[A]\r\nx=1\r\n[B]\r\ny=1\r\n[a]\r\nx=2\r\nz=3\r\n[\xc3\x84]\r\nw=1\r\n[\xc3\xa4]\r\nw=2\r\n";
    // [a] repeats [A] and [ä] repeats [Ä], and each repeat is dropped together with the lines
    // under it.
    TSecretIniFile fromFile(MakeDataFile(QStringLiteral("repeat.sif"), text));
    TSecretIniFile fromLines(QString{});
    fromLines.SetStrings(QString::fromUtf8(text).split(QStringLiteral("\r\n")));
    for (TSecretIniFile* file : {&fromFile, &fromLines}) {
        EXPECT_EQ(file->ReadSections(), (QStringList{"A", "B", QStringLiteral("\u00c4")}));
        // z=3 stood only under the dropped [a], so section A does not have it.
        EXPECT_EQ(file->ReadSectionValues(QStringLiteral("a")), QStringList{"x=1"});
        EXPECT_EQ(file->ReadString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("-")),
                  QStringLiteral("-"));
        EXPECT_EQ(file->ReadString(QStringLiteral("\u00e4"), QStringLiteral("w"), QString()),
                  QStringLiteral("1"));
        // Erasing A must not bring back the dropped [a] with its x=2.
        file->EraseSection(QStringLiteral("a"));
        EXPECT_EQ(file->ReadString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("-")),
                  QStringLiteral("-"));
        EXPECT_EQ(file->ReadSections(), (QStringList{"B", QStringLiteral("\u00c4")}));
    }
    fromFile.UpdateFile();
    // Only B and Ä are saved; the dropped repeats are never written.
    EXPECT_EQ(DecipheredFile(fromFile.FileName()).mid(74),
              QByteArray("[B]\r\ny=1\r\n\r\n[\xc3\x84]\r\nw=1\r\n\r\n"));
}

// Texts joined from files that each began with a byte-order mark carry marks at the start of later lines:
// the table reads such a line as if the mark were not there, from a file and from lines alike, and what it
// shows (GetStrings, what a decrypt prints) reads back into the same table. A mark inside a name is kept.
TEST_F(SecretIniFile, AByteOrderMarkAtTheStartOfAnyLineIsNoPartOfIt)
{
    const struct
    {
        const char* name;
        QByteArray text;
        QStringList table;
    } cases[] = {
        {"a marked section header",
         "\xEF\xBB\xBF[ENABLEDADDRESS_0]\r\nVALUE=a@x.org\r\n\xEF\xBB\xBF[ENABLEDADDRESS_1]\r\nVALUE=b@x."
         "org\r\n",
         {"[ENABLEDADDRESS_0]", "VALUE=a@x.org", "", "[ENABLEDADDRESS_1]", "VALUE=b@x.org", ""}},
        {"a marked key line and comment",
         "[A]\n\xEF\xBB\xBFx=1\n\xEF\xBB\xBF;note\n\xEF\xBB\xBF\ny=2",
         {"[A]", "x=1", "y=2", ""}},
        {"a marked repeat is dropped", "[A]\nx=1\n\xEF\xBB\xBF[a]\nx=2\n", {"[A]", "x=1", ""}},
        {"a mark inside a name stays",
         "[\xEF\xBB\xBF"
         "C]\nz=3\n",
         {QStringLiteral("[\uFEFFC]"), "z=3", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSecretIniFile fromFile(MakeDataFile(QStringLiteral("marks.sif"), c.text));
        TSecretIniFile fromLines(QString{});
        // The pattern tries "\r\n" before "\n", so CRLF text splits without leaving stray carriage
        // returns.
        fromLines.SetStrings(QString::fromUtf8(c.text).split(QRegularExpression(QStringLiteral("\r\n|\n"))));
        for (TSecretIniFile* file : {&fromFile, &fromLines}) {
            const QStringList shown = file->GetStrings();
            // GetStrings shows a blank line after each section and leaves out comments, blank
            // lines and the marks at line starts, as the expected tables show.
            EXPECT_EQ(shown, c.table);
            TSecretIniFile again(QString{});
            again.SetStrings(shown);
            EXPECT_EQ(again.GetStrings(), shown) << "shown and read back: the same table";
            for (const QString& section : file->ReadSections())
                EXPECT_TRUE(shown.contains(u'[' + section + u']')) << section.toStdString();
        }
    }
}

TEST(RepeatedSection, FoundWhereLookupsWouldMeetTheSameName)
{
    struct Case
    {
        const char* name;
        QStringList lines;
        // Line indexes, counted from 0, of the first header and of its repeat; empty where nothing
        // repeats.
        std::optional<std::pair<qsizetype, qsizetype>> expected;
    };
    const Case cases[] = {
        {"unique names", {"[A]", "x=1", "[AB]", "[B]"}, std::nullopt},
        {"same name other case",
         {"[Words]", "LINE_0=a", "", "[WORDS]"},
         std::pair<qsizetype, qsizetype>{0, 3}},
        {"the first repeat of three", {"[X]", "[Y]", "[y]", "[x]"}, std::pair<qsizetype, qsizetype>{1, 2}},
        {"blank inside the brackets counts", {"[A]", "[A ]", " [A]", "x=[A]"}, std::nullopt},
        {"empty name", {"[]", "k=1", "[]"}, std::pair<qsizetype, qsizetype>{0, 2}},
        {"behind a byte-order mark",
         {"[A]", QStringLiteral("\uFEFF[a]")},
         std::pair<qsizetype, qsizetype>{0, 1}},
        {"beyond ASCII",
         {QStringLiteral("[\u00c4rger]"), QStringLiteral("[\u00e4RGER]")},
         std::pair<qsizetype, qsizetype>{0, 1}},
    };
    for (const Case& c : cases) {
        const auto found = FindRepeatedSection(c.lines);
        // A blank inside the brackets makes a different name, and a line with a blank or other
        // text before "[" is not a header, so that case finds nothing.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(found->firstLine, c.expected->first) << c.name;
            EXPECT_EQ(found->repeatLine, c.expected->second) << c.name;
            EXPECT_EQ(found->name, c.lines[found->repeatLine].section(u'[', 1).chopped(1)) << c.name;
        }
    }
}

TEST_F(SecretIniFile, TextIsUtf8WithAWindows1252Fallback)
{
    // Written by an older copy of the program: Windows-1252 bytes, not valid UTF-8.
    const QString legacy =
        MakeDataFile(QStringLiteral("legacy.sif"), "[A]\r\nNAME=M\xfcller \x80 \x93q\x94\r\n");
    // The legacy bytes are not valid UTF-8, so the whole text is read as Windows-1252, which gives
    // the letters in the expected string.
    TSecretIniFile old(legacy);
    EXPECT_EQ(old.ReadString(QStringLiteral("A"), QStringLiteral("NAME"), QString()),
              QStringLiteral("M\u00fcller \u20ac \u201cq\u201d"));

    const QString path = PathOf(QStringLiteral("utf8.sif"));
    {
        TSecretIniFile file(path);
        file.WriteString(QStringLiteral("A"), QStringLiteral("NAME"), QStringLiteral("Jos\u00e9 \u20ac"));
        file.UpdateFile();
    }
    // New text is always written as UTF-8.
    EXPECT_TRUE(DecipheredFile(path).contains("NAME=Jos\xc3\xa9 \xe2\x82\xac\r\n"));
    TSecretIniFile reread(path);
    EXPECT_EQ(reread.ReadString(QStringLiteral("A"), QStringLiteral("NAME"), QString()),
              QStringLiteral("Jos\u00e9 \u20ac"));
}

TEST_F(SecretIniFile, StoredTextsCannotBreakOutOfTheirLine)
{
    const QString path = PathOf(QStringLiteral("inject.sif"));
    {
        TSecretIniFile file(path);
        // The value holds CRLF, a lone LF and a zero character, any of which would end or cut a
        // line.
        file.WriteString(QStringLiteral("LOG"), QStringLiteral("SUBJECT"),
                         QStringLiteral("hi\r\n[GENERAL]\nPROGRAMMODE=2") + QChar(0) +
                             QStringLiteral("tail"));
        file.WriteString(QStringLiteral("LOG"), QStringLiteral("SIZE"), QStringLiteral("10"));
        file.UpdateFile();
    }
    TSecretIniFile reread(path);
    EXPECT_EQ(reread.ReadSections(), (QStringList{"LOG"}));
    // Each of those characters is stored as a blank: CRLF becomes two, and the LF and the zero
    // character one each. So "hi\r\n[GENERAL]" reads back as "hi  [GENERAL]".
    EXPECT_EQ(reread.ReadString(QStringLiteral("LOG"), QStringLiteral("SUBJECT"), QString()),
              QStringLiteral("hi  [GENERAL] PROGRAMMODE=2 tail"));
    // The key written after the cleaned value is still a line of its own.
    EXPECT_EQ(reread.ReadInteger(QStringLiteral("LOG"), QStringLiteral("SIZE"), 0), 10);
}

TEST_F(SecretIniFile, AFileCreatedLaterIsPickedUp)
{
    const QString path = PathOf(QStringLiteral("later.sif"));
    TSecretIniFile file(path);
    // The first read of the missing file gives the default, yet the table goes on looking for the
    // file.
    EXPECT_EQ(file.ReadString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("-")),
              QStringLiteral("-"));
    MakeDataFile(QStringLiteral("later.sif"), "[A]\r\nK=V\r\n");
    // The next access finds the new file and reads it.
    EXPECT_EQ(file.ReadString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("-")),
              QStringLiteral("V"));
    EXPECT_TRUE(file.Loaded());
}

TEST_F(SecretIniFile, ASaveKilledMidWriteLeavesTheOldFile)
{
    const QString path = PathOf(QStringLiteral("killed.sif"));
    {
        TSecretIniFile file(path);
        file.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("old"));
        file.UpdateFile();
    }
    const QByteArray before = ReadBytes(path);
    // The file-size limit makes the kernel kill the child (SIGXFSZ) in the middle of writing the new file.
    const int status = RunInChild([&] {
        // 4096 bytes is larger than the old one-key file, which was written before the limit was
        // set, and far smaller than 200 records of over 200 characters each.
        rlimit limit{4096, 4096};
        // The limit applies only to the child.
        setrlimit(RLIMIT_FSIZE, &limit);
        TSecretIniFile file(path);
        FillTable(file, 200, QStringLiteral("new"));
        file.UpdateFile();
        return 0;
    });
    // The child must have been killed by the signal, not have returned.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The old file's bytes are unchanged, so the interrupted save did not write into it.
    EXPECT_EQ(ReadBytes(path), before);
    TSecretIniFile reread(path);
    EXPECT_EQ(reread.ReadString(QStringLiteral("A"), QStringLiteral("K"), QString()), QStringLiteral("old"));
}

TEST_F(SecretIniFile, AFileThatCannotBeOpenedFailsEveryOperationUntilItReads)
{
    const QString path = PathOf(QStringLiteral("folder.sif"));
    ASSERT_TRUE(QDir().mkpath(path)); // exists, but cannot be opened as a file
    TSecretIniFile file(path);
    EXPECT_FALSE(file.Loaded());
    // Every kind of access raises EFileError, not EInvalidPassword, because the path cannot be
    // read at all.
    EXPECT_THROW(file.ReadSections(), EFileError);
    EXPECT_THROW(file.WriteString(kS, QStringLiteral("K"), QStringLiteral("V")), EFileError);
    EXPECT_THROW(file.UpdateFile(), EFileError);
    ASSERT_TRUE(QDir().rmdir(path));
    MakeDataFile(QStringLiteral("folder.sif"), "[S]\r\nK=kept\r\n");
    // The failure is not remembered: the same table reads the file once it exists.
    EXPECT_EQ(file.ReadString(kS, QStringLiteral("K"), QString()), QStringLiteral("kept"))
        << "read once it can be";
}

TEST_F(SecretIniFile, AFullDeviceFailsTheSaveAndLeavesTheOldFile)
{
    const QString path = PathOf(QStringLiteral("full.sif"));
    {
        TSecretIniFile file(path);
        file.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("old"));
        file.UpdateFile();
    }
    const QByteArray before = ReadBytes(path);
    // With the signal ignored, writes beyond the limit fail (EFBIG), as on a full disk.
    const int status = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TSecretIniFile file(path);
        FillTable(file, 200, QStringLiteral("new"));
        try {
            file.UpdateFile();
        } catch (const EFileError&) {
            return 42; // the failure reached the caller
        }
        // Reaching this line means the save reported no failure.
        return 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(ReadBytes(path), before);
    // m_dir is the fixture's temporary folder. Hidden files are listed too, so a leftover
    // temporary file of any name would show here.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"full.sif"}))
        << "no temporary file left behind";
}

TEST_F(SecretIniFile, SavesKilledAtRandomMomentsNeverTearTheFile)
{
    const QString path = PathOf(QStringLiteral("stress.sif"));
    {
        TSecretIniFile file(path);
        // A large table, so that each save takes long enough to be cut off at different points.
        FillTable(file, 2000, QStringLiteral("v0"));
        file.UpdateFile();
    }
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child saves forever, switching the values between v1 and v0, until it is killed.
            for (int version = 1;; ++version) {
                TSecretIniFile file(path);
                FillTable(file, 2000, QStringLiteral("v%1").arg(version % 2));
                file.UpdateFile();
            }
        }
        // Waits 3 ms in the first round and 7 ms more in each following round, up to 52 ms, so the
        // kill lands at different points of a save.
        usleep(useconds_t(3000 + round * 7000));
        kill(pid, SIGKILL);
        // The child is reaped before the check, so the file is read only after the child is gone.
        waitpid(pid, nullptr, 0);

        TSecretIniFile reread(path);
        ASSERT_NO_THROW(reread.ReadSections()) << "round " << round;
        // All 2000 sections must be present, as left by one whole save.
        ASSERT_EQ(reread.ReadSections().size(), 2000) << "round " << round;
        const QString last = reread.ReadString(QStringLiteral("R_1999"), QStringLiteral("VALUE"), QString());
        // The last record must hold the value of one of the saves.
        EXPECT_TRUE(last.startsWith(QLatin1String("v0")) || last.startsWith(QLatin1String("v1")));
    }
}

TEST_F(SecretIniFile, PrefixEraseKeepsEveryOtherSectionInItsPlace)
{
    const QString path =
        MakeDataFile(QStringLiteral("prefix.sif"),
                     "[GENERAL]\r\nk=1\r\n[log_0]\r\nx=a\r\n[OTHER]\r\nk=2\r\n[LOG_1]\r\nx=b\r\n"
                     "[LOGBOOK]\r\nk=3\r\n[Dup]\r\nk=4\r\n[dup2]\r\nk=5\r\n[LOG_7]\r\nx=c\r\n");
    TSecretIniFile file(path);
    file.EraseSection(QStringLiteral("DUP")); // erased before: stays erased
    // The prefix matches ignoring case, so log_0, LOG_1 and LOG_7 go. LOGBOOK stays because it
    // lacks the underscore.
    file.EraseSectionsWithPrefix(QStringLiteral("Log_"));
    EXPECT_EQ(file.ReadSections(), (QStringList{"GENERAL", "OTHER", "LOGBOOK", "dup2"}));
    EXPECT_EQ(file.ReadString(QStringLiteral("DUP"), QStringLiteral("k"), QStringLiteral("-")),
              QStringLiteral("-"));
    // The erased sections are gone for reads as well.
    EXPECT_EQ(file.ReadString(QStringLiteral("log_0"), QStringLiteral("x"), QStringLiteral("-")),
              QStringLiteral("-"));

    // A list written anew after the erase: its sections go last, the others keep their bytes.
    file.WriteString(QStringLiteral("LOG_0"), QStringLiteral("x"), QStringLiteral("new"));
    file.WriteString(QStringLiteral("OTHER"), QStringLiteral("k2"),
                     QStringLiteral("grown")); // moves no section
    // "X" replaces the "x" line in the new LOG_0, which therefore holds a single key.
    file.WriteString(QStringLiteral("LOG_0"), QStringLiteral("X"), QStringLiteral("again"));
    file.UpdateFile();
    // Only the new LOG_0 sits at the end; OTHER took its new key in place.
    EXPECT_EQ(DecipheredFile(path).mid(74),
              QByteArray("[GENERAL]\r\nk=1\r\n\r\n[OTHER]\r\nk=2\r\nk2=grown\r\n\r\n[LOGBOOK]\r\nk=3\r\n\r\n"
                         "[dup2]\r\nk=5\r\n\r\n[LOG_0]\r\nX=again\r\n\r\n"));
}

TEST_F(SecretIniFile, NamesCompareIgnoringCaseBeyondAscii)
{
    const QString path = MakeDataFile(QStringLiteral("names.sif"), "[\xc3\x84rger]\r\nSch\xc3\xb6n=1\r\n");
    TSecretIniFile file(path);
    // The section and the key both match ignoring case, even though Ä and ö are outside ASCII.
    EXPECT_EQ(file.ReadString(QStringLiteral("\u00e4RGER"), QStringLiteral("SCH\u00d6N"), QString()),
              QStringLiteral("1"));
    file.WriteString(QStringLiteral("\u00c4RGER"), QStringLiteral("sch\u00f6n"), QStringLiteral("2"));
    // The section keeps its stored spelling, while the key takes the spelling that was written.
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("\u00e4rger")), (QStringList{"sch\u00f6n=2"}));
    EXPECT_EQ(file.ReadSections(), (QStringList{"\u00c4rger"}));
}

TEST_F(SecretIniFile, OnlyWellFormedUtf8IsReadAsUtf8)
{
    // Each value as the toolkit's UTF-8 decoder takes the whole text, or else as Windows-1252.
    const QByteArray values[] = {
        "plain",
        "caf\xc3\xa9",
        "\xf0\x9f\x98\x80 four bytes",
        "\xc0\x80 overlong",
        "\xed\xa0\x80 surrogate",
        "\xe2\x82 cut short",
        "\xf4\x90\x80\x80 beyond",
        "\xc3 end",
        "\xef\xbf\xbe noncharacter",
    };
    for (const QByteArray& value : values) {
        SCOPED_TRACE(value.toHex().toStdString());
        // Each value sits in an otherwise plain ASCII text, so whether the value is valid UTF-8
        // decides how the whole file is read.
        const QString path = MakeDataFile(QStringLiteral("codes.sif"), "[A]\r\nK=" + value + "\r\n");
        TSecretIniFile file(path);
        // DecodeDataText is the decoding the table must match.
        EXPECT_EQ(file.ReadString(QStringLiteral("A"), QStringLiteral("K"), QString()),
                  DecodeDataText(value));
    }
    const QString marked = MakeDataFile(QStringLiteral("bom.sif"), "\xef\xbb\xbf[A]\r\nK=V\r\n");
    // A mark at the start of the file is skipped, so the first line is still a header.
    EXPECT_EQ(TSecretIniFile(marked).ReadSections(), (QStringList{"A"})) << "a byte-order mark opens no line";
}

TEST_F(SecretIniFile, AChangedTableKeepsItsWritesWhenTheFileAppearsLater)
{
    const QString path = PathOf(QStringLiteral("raced.sif"));
    TSecretIniFile file(path);
    file.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("mine"));
    // The file appears after the write but before any read of the table.
    MakeDataFile(QStringLiteral("raced.sif"), "[A]\r\nK=theirs\r\n");
    EXPECT_EQ(file.ReadString(QStringLiteral("A"), QStringLiteral("K"), QString()), QStringLiteral("mine"))
        << "what was written is not thrown away for the file that appeared";
}

TEST_F(SecretIniFile, DecimalsReadAsTheToolkitConvertsThem)
{
    const char* values[] = {"46023.59375",
                            "-0.5",
                            "0.1",
                            "007",
                            "46000.123456789012",
                            "0.30000000000000004",
                            "123456789012345678901234567890",
                            "1e3",
                            "2.5E-3",
                            "+4.5",
                            " 6.5",
                            "1.",
                            ".5"};
    TSecretIniFile file(QString{});
    for (const char* value : values)
        file.WriteString(kS, QString::fromLatin1(value), QString::fromLatin1(value));
    for (const char* value : values) {
        SCOPED_TRACE(value);
        bool ok = false;
        const double expected = QString::fromLatin1(value).toDouble(&ok);
        EXPECT_EQ(file.ReadFloat(kS, QString::fromLatin1(value), -99.0), ok ? expected : -99.0);
    }
}

TEST_F(SecretIniFile, AKeyWrittenAgainIntoANewSectionReplacesItsLine)
{
    TSecretIniFile file(QString{});
    const struct
    {
        const char* key;
        const char* value;
    } writes[] = {{"Key", "1"}, {"Other", "2"}, {"KEY", "3"}, {"a\nb", "4"}, {"A B", "5"}, {"a\nb", "6"}};
    // "KEY" replaces "Key=1" in place and takes its own spelling, and "a\nb" is stored as "a b".
    // "A B" then matches that line ignoring case and replaces it, while the second "a\nb" matches
    // nothing, so "a b=6" is added at the end.
    for (const auto& write : writes)
        file.WriteString(kS, QString::fromLatin1(write.key), QString::fromLatin1(write.value));
    EXPECT_EQ(file.ReadSectionValues(kS), (QStringList{"KEY=3", "Other=2", "A B=5", "a b=6"}))
        << "a key with a line break never matches the blank that stands for it";
}
