#include "engine/uMessageClassifier.h"

#include "engine/uApprovedAddressIndex.h"
#include "engine/uDateStampCode.h"
#include "engine/uEngineHooks.h"
#include "engine/uMailItemList.h"
#include "engine/uSenderTraces.h"
#include "engine/uclassDeletedMails.h"
#include "engine/uclassGeneratedCodes.h"
#include "storage/uclassEnabledAddresses.h"
#include "storage/uclassMailAccounts.h"

#include "QtPrint.h"

#include <gtest/gtest.h>

namespace {

const QString kMe = QStringLiteral("me@home.org");
// A function, not a global: the date helpers may not be initialised yet when globals are.
TDateTime MessageDate()
{
    return EncodeDate(2024, 12, 31) + 0.4;
}
constexpr int kPendingCode = 654321;

struct Case
{
    const char* name;
    QString from;
    QString fromName;
    QString subject;
    QStringList to;
    QStringList cc;
    bool checkSender;
    bool deleteUnknown;
    bool admitted;
    MailKind kind;
    bool record;
    bool sendCode;
};

class Notices : public INewAddressNotice
{
public:
    void ShowNewAddress(const QString& address) override { shown.append(address); }
    QStringList shown;
};

// The lists of one classification, built afresh for each case because an answered code changes them.
struct World
{
    World()
        : traces(log, items, codes)
        , addresses(&traces)
    {
        words.AddWord(QStringLiteral("Urgent"));
        for (const char* address : {"friend@x.org", "list@lists.org", "other@home.org", "pending2@x.org"})
            addresses.AddCopy(TEnabledAddress(QString::fromLatin1(address), QString()));
        auto domain = std::make_unique<TEnabledDomain>(QStringLiteral("good.org"));
        int index = 0;
        domains.Add(domain, index, false);
        for (const QString& address : {kMe, QStringLiteral("other@home.org"), QStringLiteral("third@home.org")}) {
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(address);
            accounts.Add(std::move(account));
        }
        codes.IssueCode(QStringLiteral("pending@x.org")).SetCode(kPendingCode);
        codes.RejectAddress(QStringLiteral("rejected@x.org"));
        log.AddEntry(QStringLiteral("pending@x.org"), QString(), false, kPendingCode, 1, MessageDate(),
                     QStringLiteral("first"), kMe);
    }

    TClassifierLists Lists() { return {words, addresses, domains, accounts, codes, &notices}; }

    TAcceptedWords words;
    TDeletedMails log;
    TMailItemList items;
    TGeneratedCodes codes;
    TSenderTraces traces;
    TEnabledAddresses addresses;
    TEnabledDomains domains;
    TMailAccounts accounts;
    Notices notices;
};

QString Stamp(int day) { return MakeDateStamp(day, 42); }

const Case kCases[] = {
    {"keyword inside a longer word", "a@x.org", "", "re: nonurgentness", {kMe}, {}, true, true, true,
     MailKind::AcceptedWord, false, false},
    {"keyword beats a bounce", "mailer-daemon@x.org", "", "urgent", {}, {}, true, true, true,
     MailKind::AcceptedWord, false, false},
    {"bounce by subject", "a@x.org", "", "mail for user unknown", {kMe}, {}, true, true, false, MailKind::Unknown,
     false, false},
    {"bounce by sender name", "a@x.org", "Mail Delivery Subsystem", "x", {kMe}, {}, true, true, false,
     MailKind::Unknown, false, false},
    {"bounce by postmaster", "postmaster@x.org", "", "x", {kMe}, {}, true, true, false, MailKind::Unknown, false,
     false},
    {"bounce by daemon", "MAILER-DAEMON@x.org", "", "x", {kMe}, {}, true, true, false, MailKind::Unknown, false,
     false},
    {"bounce without the account flag is an unknown sender", "mailer-daemon@x.org", "", "x", {kMe}, {}, true,
     false, false, MailKind::Unknown, true, true},
    {"own domain with a stamp of the day", "news@sift-gate.net", "", "issue " + Stamp(366), {kMe}, {}, true, true,
     true, MailKind::StampedOwnDomain, false, false},
    {"own domain stamped for the next new year", "news@SIFT-GATE.net", "", Stamp(1) + " x", {kMe}, {}, true, true,
     true, MailKind::StampedOwnDomain, false, false},
    {"own domain with a stale stamp", "news@sift-gate.net", "", "issue " + Stamp(363), {kMe}, {}, true, true,
     false, MailKind::Unknown, false, false},
    {"own domain without a stamp is removed silently", "x@sift-gate.net", "",
     "hello", {kMe}, {}, true, true, false, MailKind::Unknown, false, false},
    {"foreign challenge carrying this account's tag", "b@y.org", "", "re: hi" + SubjectTag(kMe).toLower(), {kMe},
     {}, true, true, true, MailKind::ForeignChallenge, false, false},
    {"another account's tag is foreign to this one", "b@y.org", "", "re: hi" + SubjectTag("zz@zz.zz").toLower(),
     {kMe}, {}, true, true, false, MailKind::Unknown, true, true},
    {"approved sender", "FRIEND@x.org", "", "hi", {kMe}, {}, true, true, true, MailKind::ApprovedAddress, false,
     false},
    {"empty sender with the sender check", "", "", "hi", {kMe}, {}, true, true, false, MailKind::Unknown, true,
     false},
    {"invalid sender with the sender check", "not-an-address", "", "hi", {kMe}, {}, true, true, false,
     MailKind::Unknown, true, false},
    {"mail from the account to itself with the sender check", kMe, "", "hi", {kMe}, {}, true, true, false,
     MailKind::Unknown, true, false},
    {"mail to itself without the sender check is never challenged", kMe, "", "hi", {kMe}, {}, false, true, false,
     MailKind::Unknown, true, false},
    {"another own account as sender is never challenged", "third@home.org", "", "hi", {kMe}, {}, true, true,
     false, MailKind::Unknown, true, false},
    {"approved mailing list in To", "stranger@y.org", "", "digest", {"list@lists.org"}, {}, true, true, true,
     MailKind::ApprovedAddress, false, false},
    {"approved list in To does not count when the account is in To", "stranger@y.org", "", "digest",
     {"list@lists.org", kMe}, {}, true, true, false, MailKind::Unknown, true, true},
    {"approved address in CC", "stranger@y.org", "", "x", {kMe}, {"list@lists.org"}, true, true, true,
     MailKind::ApprovedAddress, false, false},
    {"an own account in CC does not count", "stranger@y.org", "", "x", {kMe}, {"other@home.org"}, true, true,
     false, MailKind::Unknown, true, true},
    {"approved sender domain", "anyone@GOOD.org", "", "x", {kMe}, {}, true, true, true, MailKind::ApprovedDomain,
     false, false},
    {"approved domain wins over an approved To", "anyone@good.org", "", "x", {"list@lists.org"}, {}, true, true,
     true, MailKind::ApprovedDomain, false, false},
    {"a sub-domain is not approved", "anyone@mail.good.org", "", "x", {kMe}, {}, true, true, false,
     MailKind::Unknown, true, true},
    {"answer with the pending code", "pending@x.org", "", "re: hello 654321 thanks", {kMe}, {}, true, true, true,
     MailKind::ValidCode, false, false},
    {"code inside a seven-digit run", "pending@x.org", "", "re: 6543210", {kMe}, {}, true, true, false,
     MailKind::Unknown, true, true},
    {"code split by a blank", "pending@x.org", "", "re: 654 321", {kMe}, {}, true, true, false, MailKind::Unknown,
     true, true},
    {"another sender's code", "stranger@x.org", "", "re: 654321", {kMe}, {}, true, true, false, MailKind::Unknown,
     true, true},
    {"the rejected mark never matches", "rejected@x.org", "", "re: -1 1", {kMe}, {}, true, true, false,
     MailKind::Unknown, true, true},
};

// Every case twice: searching the approved list itself, and through the snapshot a check uses.
TEST(ClassifyMessage, EveryRuleInOrder)
{
    for (const bool indexed : {false, true}) {
        for (const Case& c : kCases) {
            World world;
            TMailItem item;
            item.SetFromAddress(c.from);
            item.SetFromName(c.fromName);
            item.SetSubject(c.subject);
            item.SetToAddress(kMe);
            item.DateTime = MessageDate();
            TMailAccount& account = world.accounts.Items(0);
            account.SetCheckSender(c.checkSender);
            account.SetDeleteUnknown(c.deleteUnknown);
            TClassifierLists lists = world.Lists();
            TApprovedAddressIndex index(world.addresses);
            if (indexed)
                lists.approvedIndex = &index;
            const std::string name = std::string(c.name) + (indexed ? " (indexed)" : "");
            const TClassification result = ClassifyMessage(item, account, c.cc, c.to, lists);
            EXPECT_EQ(result.admitted, c.admitted) << name;
            EXPECT_EQ(item.Kind, c.kind) << name;
            EXPECT_EQ(result.Record, c.record) << name;
            EXPECT_EQ(result.SendCode, c.sendCode) << name;
        }
    }
}

TEST(ClassifyMessage, AnsweredCodeApprovesTheSenderForGood)
{
    World world;
    TMailItem item;
    item.SetFromAddress(QStringLiteral("Pending@X.org"));
    item.SetSubject(QStringLiteral("Re: 654321"));
    TClassifierLists lists = world.Lists();
    TApprovedAddressIndex index(world.addresses);
    lists.approvedIndex = &index;
    ASSERT_TRUE(ClassifyMessage(item, world.accounts.Items(0), {}, {kMe}, lists).admitted);
    EXPECT_TRUE(world.addresses.Contains(QStringLiteral("pending@x.org")));
    EXPECT_EQ(world.codes.FindCode(QStringLiteral("pending@x.org")), 0);
    EXPECT_EQ(world.log.Count(), 0) << "the sender's log entries go";
    EXPECT_EQ(world.notices.shown, QStringList{QStringLiteral("pending@x.org")});
    EXPECT_EQ(world.codes.FindCode(QStringLiteral("rejected@x.org")), -1) << "other entries stay";

    // The sender's next message in the same check is admitted as approved.
    TMailItem next;
    next.SetFromAddress(QStringLiteral("pending@x.org"));
    next.SetSubject(QStringLiteral("and another thing"));
    ASSERT_TRUE(ClassifyMessage(next, world.accounts.Items(0), {}, {kMe}, lists).admitted);
    EXPECT_EQ(next.Kind, MailKind::ApprovedAddress);
}

TEST(ApprovedAddressIndex, AnswersAsTheListDoes)
{
    TEnabledAddresses addresses;
    for (const char* address : {"friend@x.org", "  Spaced@X.org ", "stra\u00dfe@x.de"})
        addresses.AddCopy(TEnabledAddress(QString::fromUtf8(address), QString()));
    const TApprovedAddressIndex index(addresses);
    for (const char* probe : {"friend@x.org", "FRIEND@X.ORG", " friend@x.org\t", "spaced@x.org", "STRA\u00dfE@x.de",
                              "stranger@x.org", "friend@x.org.evil", "", "friend"}) {
        const QString address = QString::fromUtf8(probe);
        EXPECT_EQ(index.Contains(address), addresses.Contains(address)) << probe;
    }
    EXPECT_TRUE(index.Contains(QStringLiteral("FRIEND@x.org")));
    EXPECT_FALSE(index.Contains(QStringLiteral("stranger@x.org")));
}

} // namespace
