/*
 * Tests how TGeneralParameters reads, clamps and writes the [GENERAL] keys, how TSettingChoices
 * maps list positions to stored values, and how TConfigSettings loads and saves the shared
 * enciphered configuration file. The fixture pins the clock to kNow and points the data folder at
 * a temporary directory, undoing both in TearDown, so defaults that take the current time compare
 * exactly and files land in a fresh folder. The earlier tests save and reload through in-memory
 * files; the later ones go through the real file, including refusing to overwrite a file that
 * fails to load and keeping sections written by other owners.
 */
#include "StorageTestSupport.h"

#include "common/DataFolder.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"

using namespace storagetest;

namespace {

// A fixed TDateTime for the pinned clock; a LASTPOPUP that is missing or not a number comes back
// as this value.
constexpr TDateTime kNow = 46100.25;

class ConfigSettings : public TempFolder
{
protected:
    void SetUp() override
    {
        SetNowForTesting(kNow);
        SetDataFolder(m_dir.path());
    }
    void TearDown() override
    {
        SetNowForTesting(std::nullopt);
        SetDataFolder(QString());
    }

    // Wraps the given key lines in a [GENERAL] section of an in-memory file, so each case starts
    // from the defaults for any key it leaves out.
    TGeneralParameters Read(const QStringList& generalLines)
    {
        TSecretIniFile file(QString{});
        file.SetStrings(QStringList{"[GENERAL]"} + generalLines);
        TGeneralParameters parameters;
        parameters.LoadFromIni(file);
        return parameters;
    }
};

} // namespace

TEST_F(ConfigSettings, GeneralParametersDefaultsAndReadingRules)
{
    const TGeneralParameters fresh;
    // A new record starts in mode 1, while a file lacking the PROGRAMMODE key reads as mode 0
    // further down.
    EXPECT_EQ(fresh.ProgramMode(), 1);
    EXPECT_EQ(fresh.CodeImageText(), QStringLiteral("Validator code: "));
    EXPECT_EQ(fresh.LastPopup(), kNow);

    const TGeneralParameters missing = Read({});
    EXPECT_EQ(missing.NetTestTime(), 30000);
    EXPECT_EQ(missing.MailLanguage(), 0);
    EXPECT_EQ(missing.CodeImageText(), QStringLiteral("Validator code: "));
    EXPECT_EQ(missing.CheckTime(), 15);
    EXPECT_TRUE(missing.PopupEnabled());
    EXPECT_EQ(missing.PopupCount(), 10);
    EXPECT_EQ(missing.PopupDays(), 7);
    EXPECT_EQ(missing.LastPopup(), kNow);
    EXPECT_FALSE(missing.NotifyEnabled());
    EXPECT_EQ(missing.ProgramMode(), 0) << "a file without the key means mode 0";
    EXPECT_EQ(missing.ChallengeCap(), 30);
    EXPECT_TRUE(missing.KeepRemoved()) << "an older file keeps removed messages from now on";
    EXPECT_EQ(missing.KeepDays(), 30);
    EXPECT_EQ(missing.KeepMb(), 200);

    // Each case pairs key lines with a check on the parsed result. Traced numbers: 258 is 0x102
    // and 263 is 0x107, so keeping the low 8 bits gives 2 and 7; a NETTESTTIME under 10000, or a
    // CHALLENGECAP, KEEPDAYS or KEEPMB that is negative, below 1 or not a number, falls back to
    // its default; CODEIMAGETEXT is trimmed and, when anything is left, followed by one space.
    const struct
    {
        QStringList lines;
        std::function<bool(const TGeneralParameters&)> holds;
        const char* what;
    } cases[] = {
        {{"NETTESTTIME=5000"},
         [](const auto& p) { return p.NetTestTime() == 30000; },
         "below 10000 -> 30000"},
        {{"NETTESTTIME=10000"}, [](const auto& p) { return p.NetTestTime() == 10000; }, "10000 stays"},
        {{"CODEIMAGETEXT=   "}, [](const auto& p) { return p.CodeImageText().isEmpty(); }, "blanks -> empty"},
        {{"CODEIMAGETEXT=  Code:  "},
         [](const auto& p) { return p.CodeImageText() == "Code: "; },
         "one space"},
        {{"IMPORTMODE=258"}, [](const auto& p) { return p.ImportMode() == 2; }, "low 8 bits"},
        {{"PROGRAMMODE=0x102"},
         [](const auto& p) { return p.Mode() == TProgramMode::MarkForDeletion; },
         "low 8 bits of hex"},
        {{"PROGRAMMODE=0"},
         [](const auto& p) { return p.Mode() == TProgramMode::ChallengeAutomatically; },
         "0"},
        {{"PROGRAMMODE=263"}, [](const auto& p) { return p.ProgramMode() == 7; }, "an unknown mode is kept"},
        {{"LASTPOPUP=46000,5"}, [](const auto& p) { return p.LastPopup() == 46000.5; }, "comma accepted"},
        {{"LASTPOPUP=soon"}, [](const auto& p) { return p.LastPopup() == kNow; }, "not a number: now"},
        {{"POPUPENABLED=0", "NOTIFYENABLED=1"},
         [](const auto& p) { return !p.PopupEnabled() && p.NotifyEnabled(); },
         "booleans"},
        {{"CHALLENGECAP=0"}, [](const auto& p) { return p.ChallengeCap() == 0; }, "0: no cap"},
        {{"CHALLENGECAP=5"}, [](const auto& p) { return p.ChallengeCap() == 5; }, "cap of 5"},
        {{"CHALLENGECAP=-3"}, [](const auto& p) { return p.ChallengeCap() == 30; }, "negative: default"},
        {{"CHALLENGECAP=many"},
         [](const auto& p) { return p.ChallengeCap() == 30; },
         "not a number: default"},
        {{"KEEPREMOVED=0"}, [](const auto& p) { return !p.KeepRemoved(); }, "keeping off"},
        {{"KEEPDAYS=7", "KEEPMB=1"},
         [](const auto& p) { return p.KeepDays() == 7 && p.KeepMb() == 1; },
         "bounds"},
        {{"KEEPDAYS=0", "KEEPMB=-5"},
         [](const auto& p) { return p.KeepDays() == 30 && p.KeepMb() == 200; },
         "below 1: defaults"},
        {{"KEEPDAYS=week", "KEEPMB=lots"},
         [](const auto& p) { return p.KeepDays() == 30 && p.KeepMb() == 200; },
         "not a number: defaults"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.holds(Read(c.lines))) << c.what;
}

TEST_F(ConfigSettings, SaveWritesKeysInOrderAndKeepsUnknownOnes)
{
    TSecretIniFile file(QString{});
    file.SetStrings({"[GENERAL]", "FUTURESETTING=keep me"});
    TGeneralParameters parameters;
    parameters.SetCheckTime(30);
    parameters.SetLastPopup(46000.5);
    parameters.SaveToIni(file);
    // Keys the record does not know stay first, then every key is written in a fixed order, even
    // those left at their defaults.
    EXPECT_EQ(
        file.ReadSection(QStringLiteral("GENERAL")),
        (QStringList{"FUTURESETTING", "NETTESTTIME", "MAILLANGUAGE", "CODEIMAGETEXT", "IMPORTMODE",
                     "CHECKTIME", "POPUPCOUNT", "POPUPDAYS", "POPUPENABLED", "LASTPOPUP", "NOTIFYENABLED",
                     "PROGRAMMODE", "CHALLENGECAP", "KEEPREMOVED", "KEEPDAYS", "KEEPMB"}));
    // LASTPOPUP is written with a dot and without trailing zeros, and CODEIMAGETEXT keeps its
    // trailing space.
    EXPECT_EQ(file.ReadString(QStringLiteral("GENERAL"), QStringLiteral("LASTPOPUP"), QString()),
              QStringLiteral("46000.5"));
    EXPECT_EQ(file.ReadString(QStringLiteral("GENERAL"), QStringLiteral("CODEIMAGETEXT"), QString()),
              QStringLiteral("Validator code: "));
}

TEST_F(ConfigSettings, ProgramModesAreStoredAsTheirNumbersAndUnknownOnesComeBack)
{
    // Modes go out as plain decimal numbers, and a number without a named mode (7, 255) survives a
    // save and load unchanged.
    const struct
    {
        TProgramMode mode;
        const char* stored;
    } cases[] = {
        {TProgramMode::ChallengeAutomatically, "0"},
        {TProgramMode::ChallengeManually, "1"},
        {TProgramMode::MarkForDeletion, "2"},
        {TProgramMode(7), "7"}, // written by a later version
        {TProgramMode(255), "255"},
    };
    for (const auto& c : cases) {
        TGeneralParameters parameters;
        parameters.SetMode(c.mode);
        TSecretIniFile file(QString{});
        parameters.SaveToIni(file);
        EXPECT_EQ(file.ReadString(QStringLiteral("GENERAL"), QStringLiteral("PROGRAMMODE"), QString()),
                  QLatin1String(c.stored));
        TGeneralParameters loaded;
        loaded.LoadFromIni(file);
        EXPECT_EQ(loaded.Mode(), c.mode) << c.stored;
    }
    EXPECT_EQ(TGeneralParameters().Mode(), TProgramMode::ChallengeManually) << "a new record";
}

TEST_F(ConfigSettings, KeepingRemovedMessagesRoundTrips)
{
    // Both states, with values at opposite ends including the lowest accepted 1 for days and
    // megabytes, must survive a save and load.
    for (const bool keep : {false, true}) {
        TGeneralParameters parameters;
        parameters.SetKeepRemoved(keep);
        parameters.SetKeepDays(keep ? 90 : 1);
        parameters.SetKeepMb(keep ? 4096 : 1);
        TSecretIniFile file(QString{});
        parameters.SaveToIni(file);
        TGeneralParameters loaded;
        loaded.LoadFromIni(file);
        EXPECT_EQ(loaded.KeepRemoved(), keep);
        EXPECT_EQ(loaded.KeepDays(), keep ? 90 : 1);
        EXPECT_EQ(loaded.KeepMb(), keep ? 4096 : 1);
    }
}

TEST(SettingChoices, PositionsAndStoredValues)
{
    // Out-of-range positions give a fallback rather than failing: check-time position 13 gives 15,
    // popup-count position -1 gives 0, popup-days position 9 gives 0; a value not in a list maps
    // to position 0, as PositionOfPopupDays(8) shows.
    EXPECT_EQ(TSettingChoices::CheckTimeFromPosition(0), 1);
    EXPECT_EQ(TSettingChoices::CheckTimeFromPosition(12), 240);
    EXPECT_EQ(TSettingChoices::CheckTimeFromPosition(13), 15);
    EXPECT_EQ(TSettingChoices::PositionOfCheckTime(45), 8);
    // A stored 7 is not in the list: the window shows the first item, and confirming it stores 1.
    EXPECT_EQ(TSettingChoices::CheckTimeFromPosition(TSettingChoices::PositionOfCheckTime(7)), 1);
    EXPECT_EQ(TSettingChoices::PopupCountFromPosition(8), 100);
    EXPECT_EQ(TSettingChoices::PopupCountFromPosition(-1), 0);
    EXPECT_EQ(TSettingChoices::PositionOfPopupCount(50), 7);
    EXPECT_EQ(TSettingChoices::PopupDaysFromPosition(4), 7);
    EXPECT_EQ(TSettingChoices::PopupDaysFromPosition(9), 0);
    EXPECT_EQ(TSettingChoices::PositionOfPopupDays(8), 0);
}

TEST_F(ConfigSettings, AFreshInstallationSavesTheUsersSettings)
{
    TConfigSettings config;
    // With no file present Load succeeds and marks the configuration loaded, so the first Save can
    // create the file.
    ASSERT_TRUE(config.Load()) << "a missing file loads as empty";
    EXPECT_TRUE(config.ConfigLoaded());
    config.GeneralParameters().SetCheckTime(45);
    config.AcceptedWords().AddWord(QStringLiteral("invoice"));
    ASSERT_TRUE(config.Save());

    TConfigSettings reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.GeneralParameters().CheckTime(), 45);
    EXPECT_EQ(reread.AcceptedWords().Words(), (QStringList{"invoice"}));
}

TEST_F(ConfigSettings, AFileThatCannotBeReadIsNeverOverwritten)
{
    // One file that is not enciphered and one enciphered file whose accepted words repeat with
    // only case differing both fail to load; the checks then show that Save refuses and the bytes
    // on disk stay exactly as written.
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"foreign file", QByteArray("[GENERAL]\r\nCHECKTIME=5\r\n")},
        {"duplicate keywords", EncipheredFile("[ACCEPTEDWORDS]\r\nLINE_0=Offer\r\nLINE_1=OFFER\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(ConfigPath(), c.bytes);
        TConfigSettings config;
        EXPECT_FALSE(config.Load());
        EXPECT_FALSE(config.ConfigLoaded());
        EXPECT_FALSE(config.Save());
        EXPECT_EQ(ReadBytes(ConfigPath()), c.bytes);
    }
}

TEST_F(ConfigSettings, TheFourOwnersKeepEachOthersSections)
{
    // The file starts with a template section, which no owner writes, and an account section that
    // the accounts owner rewrites below.
    MakeDataFile(QLatin1String(kConfigFileName),
                 "[NOTIFYMAIL_0]\r\nLANGUAGEID=0\r\nCAPTION=English\r\nLINE_0=Hello\r\n"
                 "[MAILACCOUNT_0]\r\nMAILADDRESS=old@x.org\r\n");
    TConfigSettings config;
    ASSERT_TRUE(config.Load());
    config.AcceptedWords().AddWord(QStringLiteral("urgent"));

    TMailAccounts accounts;
    TApprovedAddresses addresses;
    TApprovedDomains domains;
    {
        TSecretIniFile file(ConfigPath());
        accounts.LoadFromIni(file);
    }
    accounts.Items(0).SetMailAddress(QStringLiteral("me@x.org"));
    addresses.AddCopy(TApprovedAddress(QStringLiteral("friend@y.org"), QStringLiteral("Friend")));
    int index = 0;
    auto domain = std::make_unique<TApprovedDomain>(QStringLiteral("z.org"));
    domains.Add(domain, index, false);

    // Each owner opens the file, rewrites its own sections and writes the whole file back.
    ASSERT_TRUE(config.Save());
    // Each owner reads the current file, replaces its own sections and writes it back with
    // UpdateFile, so the order of these saves decides the order of the sections.
    const auto save = [&](const TRecordList& list) {
        TSecretIniFile file(ConfigPath());
        list.SaveToIni(file);
        file.UpdateFile();
    };
    save(addresses);
    save(domains);
    save(accounts);

    TSecretIniFile file(ConfigPath());
    // The template section keeps its place, while MAILACCOUNT_0, which stood second, ends up after
    // the sections added by the other owners, so an owner's rewritten sections move to the end.
    EXPECT_EQ(file.ReadSections(), (QStringList{"NOTIFYMAIL_0", "GENERAL", "ACCEPTEDWORDS",
                                                "ENABLEDADDRESS_0", "ENABLEDDOMAIN_0", "MAILACCOUNT_0"}));
    TConfigSettings reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.ChallengeText(), QStringLiteral("Hello\r\n"));
    EXPECT_EQ(reread.AcceptedWords().Words(), (QStringList{"urgent"}));
    TMailAccounts rereadAccounts;
    rereadAccounts.LoadFromIni(file);
    EXPECT_EQ(rereadAccounts.Items(0).MailAddress(), QStringLiteral("me@x.org"));
}

TEST_F(ConfigSettings, AssignMakesADeepCopy)
{
    TConfigSettings source;
    ASSERT_TRUE(source.Load());
    source.GeneralParameters().SetMailLanguage(3);
    source.AcceptedWords().AddWord(QStringLiteral("x"));
    TConfigSettings copy;
    copy.Assign(source);
    // Adding to the source after Assign must not reach the copy, and the loaded flag is copied
    // along with the settings.
    source.AcceptedWords().AddWord(QStringLiteral("y"));
    EXPECT_EQ(copy.GeneralParameters().MailLanguage(), 3);
    EXPECT_EQ(copy.AcceptedWords().Words(), (QStringList{"x"}));
    EXPECT_TRUE(copy.ConfigLoaded());
}
