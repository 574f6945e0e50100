/*
 * Feeds notification-mail template sections to TChallengeTemplates through an in-memory
 * TSecretIniFile and checks how they become body lines, captions, image texts and per-language
 * bodies, with the fallbacks used when a language has no usable body.
 */
#include "StorageTestSupport.h"

#include "storage/ChallengeTemplates.h"

using namespace storagetest;

namespace {
// An empty path keeps the file in memory, so each test builds its templates from the given lines
// alone.
TChallengeTemplates Load(const QStringList& lines)
{
    TSecretIniFile file(QString{});
    file.SetStrings(lines);
    TChallengeTemplates mails;
    mails.LoadFromIni(file);
    return mails;
}
} // namespace

TEST(NotifyMails, BodyLinesCaptionsAndDefaults)
{
    // Lines keep file order, not number order; key case is ignored, leading blanks stay, LINE3
    // lacks the underscore and is skipped, and an empty LINE_5 still counts.
    const TChallengeTemplates mails = Load(
        {"[NOTIFYMAIL_0]", "LINE_2=second", "line_1=  first", "LINE3=not a line", "LANGUAGEID=0",
         "LINE_5=", "CAPTION=English", "[NOTIFYMAIL_1]", "LANGUAGEID=7", "LINE_0=Hallo", "IMAGETEXT=Code:"});
    ASSERT_EQ(mails.Count(), 2);
    EXPECT_EQ(mails.Items(0).Lines(), (QStringList{"second", "  first", QString()}));
    EXPECT_EQ(mails.Items(0).Text(), QStringLiteral("second\r\n  first\r\n\r\n"));
    EXPECT_EQ(mails.Items(0).ImageText(), QStringLiteral("Validator code:"));
    EXPECT_EQ(mails.Items(1).Caption(), QStringLiteral("LANGUAGE#7"));
    EXPECT_EQ(mails.Items(1).ImageText(), QStringLiteral("Code:"));
    EXPECT_EQ(mails.GetLanguageNames(), (QStringList{"English", "LANGUAGE#7"}));

    TChallengeTemplates copy;
    copy.Assign(mails);
    EXPECT_EQ(copy.GetText(7), QStringLiteral("Hallo\r\n"));
}

TEST(NotifyMails, ChoosingTheBodyFallsBackToTheFirstTemplate)
{
    // Language 1's body is blanks only and falls back to the first template, as does unknown
    // language 9; of two templates for language 2 the earlier wins.
    const TChallengeTemplates mails =
        Load({"[NOTIFYMAIL_0]", "LANGUAGEID=0", "LINE_0=first", "[NOTIFYMAIL_1]", "LANGUAGEID=1",
              "LINE_0=  ", "[NOTIFYMAIL_2]", "LANGUAGEID=2", "LINE_0=two", "[NOTIFYMAIL_3]", "LANGUAGEID=2",
              "LINE_0=shadowed"});
    const struct
    {
        int language;
        const char* text;
    } cases[] = {{0, "first\r\n"}, {1, "first\r\n"}, {2, "two\r\n"}, {9, "first\r\n"}};
    for (const auto& c : cases)
        EXPECT_EQ(mails.GetText(c.language), QLatin1String(c.text)) << c.language;

    const TChallengeTemplates padded =
        Load({"[NOTIFYMAIL_00]", "LANGUAGEID=0", "CAPTION=English", "LINE_0=hello"});
    EXPECT_EQ(padded.GetLanguageNames(), (QStringList{"English"})) << "a number with a leading zero";
    EXPECT_EQ(padded.GetText(0), QStringLiteral("hello\r\n"));

    const TChallengeTemplates none = Load({"[GENERAL]", "CHECKTIME=5"});
    EXPECT_EQ(none.GetText(0), QString());
    EXPECT_EQ(none.GetLanguageNames(), (QStringList{"Default language"}));
}
