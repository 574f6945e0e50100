/*
 * Tests the mail account records: how a MAILACCOUNT_n section loads and saves, which defaults and
 * clean-ups apply, how copies are made, and how the check schedule moves after a check cycle. The
 * fixture freezes the clock at kStart and MinutesUntilDue moves it, so due times can be asserted
 * to the minute. Sections that carry no protection or protocol keys must load with defaults and be
 * written back line for line.
 */
#include "StorageTestSupport.h"

#include "storage/MailAccounts.h"

using namespace storagetest;

namespace {

// One minute as a fraction of a day, the unit TDateTime counts in here.
constexpr double kMinute = 1.0 / (24 * 60);
constexpr TDateTime kStart = 46000.5; // a fixed moment, so schedules are exact

class MailAccounts : public TempFolder
{
protected:
    // Every test starts from the same frozen moment.
    void SetUp() override { SetNowForTesting(kStart); }
    // Hands the clock back, so no later test runs at a frozen time.
    void TearDown() override { SetNowForTesting(std::nullopt); }
};

// The first whole minute, from the cycle's end, at which the account is due again.
int MinutesUntilDue(const TMailAccount& account, int checkTime)
{
    // Probes minutes 0 to checkTime + 1 and returns -1 if the account is due at none of them. The
    // probe leaves the clock at the last moment it tried, so callers that loop must set it back to
    // kStart.
    for (int minute = 0; minute <= checkTime + 1; ++minute) {
        // The extra 1e-9 of a day puts each probe just past the whole minute, so a due time that
        // falls exactly on the minute is not missed through rounding.
        SetNowForTesting(kStart + minute * kMinute + 1e-9);
        if (account.IsDue(checkTime))
            return minute;
    }
    return -1;
}

} // namespace

TEST_F(MailAccounts, StoredFormsDefaultsAndSetRules)
{
    // The table is filled from lines by SetStrings rather than read from a file.
    TSecretIniFile file(QString{});
    file.SetStrings({"[MAILACCOUNT_0]", "MAILADDRESS=  Me@Example.COM ", "POPSERVER= POP.Example.COM",
                     "POPPORT=0", "POPACCOUNT= me ", "POPPASSWORD=secret ", "SMTPPORT=-4", "CHECKSENDER=0",
                     "[MAILACCOUNT_1]"});
    // Loading trims and lowercases the address and the POP server, trims the account and the
    // password, and puts the usual ports 110 and 25 in place of POPPORT=0 and SMTPPORT=-4.
    const TMailAccount loaded(file, 0);
    EXPECT_EQ(loaded.MailAddress(), QStringLiteral("me@example.com"));
    EXPECT_EQ(loaded.PopServer(), QStringLiteral("pop.example.com"));
    EXPECT_EQ(loaded.PopPort(), 110);
    EXPECT_EQ(loaded.PopAccount(), QStringLiteral("me"));
    EXPECT_EQ(loaded.PopPassword(), QStringLiteral("secret")) << "a trailing blank is not kept";
    EXPECT_EQ(loaded.SmtpPort(), 25);
    EXPECT_FALSE(loaded.CheckSender());
    // DELETEUNKNOWN is absent from the section, so it takes its default of true.
    EXPECT_TRUE(loaded.DeleteUnknown());

    // Section 1 has no keys at all, so every value is a default.
    const TMailAccount empty(file, 1);
    EXPECT_EQ(empty.PopPort(), 110);
    EXPECT_EQ(empty.SmtpPort(), 25);
    EXPECT_TRUE(empty.CheckSender());
    EXPECT_EQ(empty.SmtpServer(), QString());

    TMailAccount account;
    account.SetSmtpServer(QStringLiteral(" SMTP.X.ORG "));
    account.SetSmtpAccount(QStringLiteral(" sender "));
    account.SetPopPort(995);
    // Index 7 selects the section MAILACCOUNT_7. The keys are written in a fixed order; the SMTP
    // server is trimmed and lowercased and the SMTP account is trimmed.
    account.SaveToIni(file, 7);
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("MAILACCOUNT_7")),
              (QStringList{"MAILADDRESS=", "POPSERVER=", "POPPORT=995",
                           "POPACCOUNT=", "POPPASSWORD=", "SMTPSERVER=smtp.x.org", "SMTPPORT=25",
                           "SMTPACCOUNT=sender", "CHECKSENDER=1", "DELETEUNKNOWN=1"}));
}

TEST_F(MailAccounts, EveryAccountIsDueRightAfterLoading)
{
    TSecretIniFile file(QString{});
    file.SetStrings({"[MAILACCOUNT_0]", "MAILADDRESS=a@x.org", "[MAILACCOUNT_1]", "MAILADDRESS=b@x.org"});
    TMailAccounts accounts;
    accounts.LoadFromIni(file);
    ASSERT_EQ(accounts.Count(), 2);
    // For every check time from one minute to a whole day, a freshly loaded account is due at
    // once.
    for (int checkTime : {1, 15, 240, 1440}) {
        EXPECT_TRUE(accounts.Items(0).IsDue(checkTime)) << checkTime;
        EXPECT_TRUE(accounts.Items(1).IsDue(checkTime)) << checkTime;
    }
    EXPECT_TRUE(accounts.AnyDue(1440));
    // The lookup ignores case and returns the list's own item, not a copy.
    EXPECT_EQ(accounts.FindByAddress(QStringLiteral("B@X.ORG")), &accounts.Items(1));
    EXPECT_EQ(accounts.FindByAddress(QStringLiteral(" b@x.org")), nullptr) << "the text is not trimmed";
}

TEST_F(MailAccounts, CycleReschedulesSuccessFailureAndUnvisitedAccounts)
{
    // CHECKTIME -> minutes until a failed account is due again.
    const struct
    {
        int checkTime;
        // Minutes until a failed account is due again. The rows give 0 for check times 1 and 2, 1
        // for 3, and 2 from 4 upward, so a failure is retried well before the next regular check.
        int afterFailure;
    } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 2}, {15, 2}, {240, 2}};
    // The cycle's tick. The unvisited account is marked with 5000 - 7000 = -2000 instead, and
    // FinishCycle then leaves its last check as it was.
    const qint64 tick = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkTime);
        // Needed because MinutesUntilDue in the previous case left the clock moved.
        SetNowForTesting(kStart);
        TMailAccount failed, succeeded, unvisited;
        failed.MarkFailed(tick);
        succeeded.MarkSucceeded(tick);
        unvisited.MarkSucceeded(tick - 7000);
        const TDateTime before = unvisited.LastCheck();
        // All three accounts finish the same cycle, but only the first two were marked with its
        // tick.
        for (TMailAccount* account : {&failed, &succeeded, &unvisited})
            account->FinishCycle(tick, c.checkTime);

        EXPECT_EQ(MinutesUntilDue(failed, c.checkTime), c.afterFailure);
        EXPECT_FALSE(failed.Checked());
        // A successful account waits the full check time; with CHECKTIME 15 it is due after 15
        // minutes.
        EXPECT_EQ(MinutesUntilDue(succeeded, c.checkTime), c.checkTime);
        EXPECT_TRUE(succeeded.Checked());
        // The unvisited account keeps its last check and is not counted as checked.
        EXPECT_EQ(unvisited.LastCheck(), before);
        EXPECT_FALSE(unvisited.Checked());
    }
}

TEST_F(MailAccounts, AssignCopiesSettingsAndScheduleButNotTheMark)
{
    TMailAccount source;
    source.SetMailAddress(QStringLiteral("me@x.org"));
    source.SetPopPassword(QStringLiteral("pw"));
    source.SetDeleteUnknown(false);
    // Marking and then finishing cycle 77 gives the source a schedule and a Checked state to copy.
    source.MarkSucceeded(77);
    source.FinishCycle(77, 15);
    source.SetLastFailure(QStringLiteral("-ERR locked"));

    TMailAccounts list;
    list.Add(std::make_unique<TMailAccount>());
    list.Items(0).Assign(source);
    const TMailAccount& copy = list.Items(0);
    EXPECT_EQ(copy.MailAddress(), QStringLiteral("me@x.org"));
    EXPECT_EQ(copy.PopPassword(), QStringLiteral("pw"));
    EXPECT_FALSE(copy.DeleteUnknown());
    EXPECT_TRUE(copy.Checked());
    EXPECT_EQ(copy.LastCheck(), source.LastCheck());
    EXPECT_EQ(copy.LastFailure(), QStringLiteral("-ERR locked"));
    // The check mark is the one value Assign does not copy, so the copy starts at 0.
    EXPECT_EQ(copy.CheckMark(), 0);

    TMailAccounts copies;
    copies.Assign(list);
    ASSERT_EQ(copies.Count(), 1);
    EXPECT_EQ(copies.Items(0).MailAddress(), QStringLiteral("me@x.org"));
    // The copied list holds its own items, not the source's.
    EXPECT_NE(&copies.Items(0), &list.Items(0)) << "a deep copy";
}

TEST_F(MailAccounts, ProtectionKeysLoadRoundTripAndStayAwayFromAccountsWithout)
{
    // A section of the landed format: no protection keys. It loads as "none" with its ports, and is written
    // back exactly as it was.
    const QStringList landed{
        "MAILADDRESS=me@x.org",  "POPSERVER=pop.x.org", "POPPORT=110",  "POPACCOUNT=me", "POPPASSWORD=pw",
        "SMTPSERVER=smtp.x.org", "SMTPPORT=25",         "SMTPACCOUNT=", "CHECKSENDER=1", "DELETEUNKNOWN=0"};
    TSecretIniFile file(QString{});
    file.SetStrings(QStringList{"[MAILACCOUNT_0]"} + landed);
    const TMailAccount old(file, 0);
    EXPECT_EQ(old.PopSecurity(), TSecurity::None);
    EXPECT_EQ(old.SmtpSecurity(), TSecurity::None);
    EXPECT_EQ(old.PopPort(), 110);
    EXPECT_EQ(old.SmtpPort(), 25);
    EXPECT_TRUE(old.SmtpPassword().isEmpty());
    // No SMTP password is stored, so EffectiveSmtpPassword falls back to the POP3 password, "pw"
    // here.
    EXPECT_EQ(old.EffectiveSmtpPassword(), QStringLiteral("pw")) << "blank: the POP3 password";
    old.SaveToIni(file, 1);
    // Saving an account with no protection and no SMTP password adds none of the newer keys, so
    // the section comes back line for line.
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("MAILACCOUNT_1")), landed);

    // The new keys: read, kept through Assign, written back; out-of-range values read as "none".
    const QString fingerprint(64, u'a');
    // POPSECURITY 2 is implicit TLS and SMTPSECURITY 1 is StartTLS. The POP fingerprint is stored
    // in upper case behind a blank. Section 1 holds the out-of-range values 7 and -1.
    file.SetStrings(QStringList{"[MAILACCOUNT_0]"} + landed +
                    QStringList{"POPSECURITY=2", "SMTPSECURITY=1", "SMTPPASSWORD= submit ",
                                "POPCERTSHA256= " + fingerprint.toUpper(), "SMTPCERTSHA256=" + fingerprint,
                                "[MAILACCOUNT_1]", "POPSECURITY=7", "SMTPSECURITY=-1"});
    const TMailAccount loaded(file, 0);
    EXPECT_EQ(loaded.PopSecurity(), TSecurity::ImplicitTls);
    EXPECT_EQ(loaded.SmtpSecurity(), TSecurity::StartTls);
    EXPECT_EQ(loaded.SmtpPassword(), QStringLiteral("submit"));
    EXPECT_EQ(loaded.EffectiveSmtpPassword(), QStringLiteral("submit"));
    // The upper-case fingerprint loads trimmed and in lower case.
    EXPECT_EQ(loaded.PopCertSha256(), fingerprint);
    EXPECT_EQ(loaded.SmtpCertSha256(), fingerprint);
    const TMailAccount odd(file, 1);
    EXPECT_EQ(odd.PopSecurity(), TSecurity::None);
    EXPECT_EQ(odd.SmtpSecurity(), TSecurity::None);

    TMailAccount copy;
    // Assign carries the protection keys, the SMTP password and the fingerprints, and SaveToIni
    // writes them, as the reload of section 2 shows.
    copy.Assign(loaded);
    copy.SaveToIni(file, 2);
    const TMailAccount reloaded(file, 2);
    EXPECT_EQ(reloaded.PopSecurity(), TSecurity::ImplicitTls);
    EXPECT_EQ(reloaded.SmtpSecurity(), TSecurity::StartTls);
    EXPECT_EQ(reloaded.SmtpPassword(), QStringLiteral("submit"));
    EXPECT_EQ(reloaded.PopCertSha256(), fingerprint);
    EXPECT_EQ(reloaded.SmtpCertSha256(), fingerprint);
    EXPECT_EQ(reloaded.PopPort(), 110) << "the stored port, not the usual one of the protection";
}

TEST_F(MailAccounts, IncomingProtocolAndRemoveFolderLoadRoundTripAndDefaultToPop3)
{
    // An account of the landed format is POP3 without a folder, and is written back without the new keys.
    const QStringList landed{
        "MAILADDRESS=me@x.org",  "POPSERVER=mail.x.org", "POPPORT=993",  "POPACCOUNT=me", "POPPASSWORD=pw",
        "SMTPSERVER=smtp.x.org", "SMTPPORT=25",          "SMTPACCOUNT=", "CHECKSENDER=1", "DELETEUNKNOWN=1"};
    TSecretIniFile file(QString{});
    // Section 1 stands for IMAP with a folder, section 2 for an unknown protocol number and
    // section 3 for an explicit 0.
    file.SetStrings(QStringList{"[MAILACCOUNT_0]"} + landed +
                    QStringList{"[MAILACCOUNT_1]", "INCOMINGPROTOCOL=1", "REMOVEFOLDER= Caught/Unwanted ",
                                "[MAILACCOUNT_2]", "INCOMINGPROTOCOL=9", "[MAILACCOUNT_3]",
                                "INCOMINGPROTOCOL=0"});
    const TMailAccount old(file, 0);
    EXPECT_EQ(old.IncomingProtocol(), TIncomingProtocol::Pop3);
    EXPECT_TRUE(old.RemoveFolder().isEmpty());
    old.SaveToIni(file, 4);
    // A POP3 account without a folder writes neither of the two keys, so this section comes back
    // unchanged, its port of 993 included.
    EXPECT_EQ(file.ReadSectionValues(QStringLiteral("MAILACCOUNT_4")), landed);
    EXPECT_EQ(TMailAccount(file, 2).IncomingProtocol(), TIncomingProtocol::Pop3) << "an unknown number";
    EXPECT_EQ(TMailAccount(file, 3).IncomingProtocol(), TIncomingProtocol::Pop3);

    const TMailAccount imap(file, 1);
    EXPECT_EQ(imap.IncomingProtocol(), TIncomingProtocol::Imap);
    // The folder is trimmed but keeps its case and its slash.
    EXPECT_EQ(imap.RemoveFolder(), QStringLiteral("Caught/Unwanted"));
    TMailAccount copy;
    copy.Assign(imap);
    copy.SaveToIni(file, 5);
    const QStringList written = file.ReadSectionValues(QStringLiteral("MAILACCOUNT_5"));
    // The lines are joined with "|" so that a failure shows everything that was written.
    EXPECT_TRUE(written.contains(QStringLiteral("INCOMINGPROTOCOL=1"))) << written.join(u'|').toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("REMOVEFOLDER=Caught/Unwanted")));
    const TMailAccount reloaded(file, 5);
    EXPECT_EQ(reloaded.IncomingProtocol(), TIncomingProtocol::Imap);
    EXPECT_EQ(reloaded.RemoveFolder(), QStringLiteral("Caught/Unwanted"));
}

TEST_F(MailAccounts, UsualPortsOfEachProtection)
{
    // For POP3 only implicit TLS changes the usual port, from 110 to 995. For SMTP each protection
    // has its own port: 25, 587 and 465.
    EXPECT_EQ(TMailAccount::UsualPopPort(TSecurity::None), 110);
    EXPECT_EQ(TMailAccount::UsualPopPort(TSecurity::StartTls), 110);
    EXPECT_EQ(TMailAccount::UsualPopPort(TSecurity::ImplicitTls), 995);
    EXPECT_EQ(TMailAccount::UsualSmtpPort(TSecurity::None), 25);
    EXPECT_EQ(TMailAccount::UsualSmtpPort(TSecurity::StartTls), 587);
    EXPECT_EQ(TMailAccount::UsualSmtpPort(TSecurity::ImplicitTls), 465);
}
