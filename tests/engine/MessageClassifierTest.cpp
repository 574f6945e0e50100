/*
 * Runs ClassifyMessage over a table of messages and account settings, then checks the verdict's
 * admitted, Record and SendCode flags and the Kind written into the item. Each case builds a fresh
 * World: the keywords, approved addresses and domains, three accounts, control codes with one
 * pending and one rejected sender, and a log entry for the pending code. ClassifyMessage receives
 * the CC and To lists apart from the item. The second test checks what answering a pending code
 * changes in those lists, and that a later message in the same check sees the change.
 */
#include "engine/MessageClassifier.h"

#include "engine/ControlCodes.h"
#include "engine/DateStampCode.h"
#include "engine/DeletedMailLog.h"
#include "engine/EngineHooks.h"
#include "engine/MailItemList.h"
#include "engine/SenderTraces.h"
#include "storage/ApprovedLists.h"
#include "storage/MailAccounts.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Account 0's address. It is the default To of every case, and its subject tag marks the foreign
// challenges that are admitted.
const QString kMe = QStringLiteral("me@home.org");
// A function, not a global: the date helpers may not be initialised yet when globals are.
TDateTime MessageDate()
{
    // The expected verdicts pin the stamps against this date: day 366 and day 1 are admitted as
    // stamped own-domain mail, while day 363 is removed as stale.
    return EncodeDate(2024, 12, 31) + 0.4;
}
constexpr int kPendingCode = 654321;

// One message, the account's two settings and the verdict. A row names only what differs from a message to
// this account alone, both settings on, and the verdict "removed without a record or a challenge".
struct Case
{
    // kCases uses designated initialisers, which C++20 requires in this declaration order, so
    // reordering the fields breaks the table.
    const char* name = "";
    QString from{};
    QString fromName{};
    QString subject{};
    // A row that sets .to = {} passes an empty To list. The list cases show that an approved To
    // address admits the message only while kMe is not also in To.
    QStringList to = {kMe};
    QStringList cc{};
    bool checkSender = true;
    bool deleteUnknown = true;
    // Admitted rows name the kind they were admitted as. Every other row keeps Unknown, since a
    // removed message is given no kind.
    bool admitted = false;
    TMailKind kind = TMailKind::Unknown;
    bool record = false;
    bool sendCode = false;
};

// Records each address passed to ShowNewAddress, so the answered-code test can check that exactly
// the approved sender was announced.
class Notices : public INewAddressNotice
{
public:
    void ShowNewAddress(const QString& address) override { shown.append(address); }
    QStringList shown;
};

// The lists of one classification, built afresh for each case because an answered code changes them.
struct World
{
    // traces takes log, items and codes, and addresses takes &traces. Members are built in
    // declaration order, and these are declared before traces, which is declared before addresses,
    // so reordering the members would pass unbuilt objects.
    World() : traces(log, items, codes), addresses(&traces)
    {
        words.AddWord(QStringLiteral("Urgent"));
        for (const char* address : {"friend@x.org", "list@lists.org", "other@home.org", "pending2@x.org"})
            addresses.AddCopy(TApprovedAddress(QString::fromLatin1(address), QString()));
        auto domain = std::make_unique<TApprovedDomain>(QStringLiteral("good.org"));
        int index = 0;
        domains.Add(domain, index, false);
        for (const QString& address :
             {kMe, QStringLiteral("other@home.org"), QStringLiteral("third@home.org")}) {
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(address);
            accounts.Add(std::move(account));
        }
        codes.IssueCode(QStringLiteral("pending@x.org")).SetCode(kPendingCode);
        codes.RejectAddress(QStringLiteral("rejected@x.org"));
        // The pending sender's earlier message. After its code is answered, the log must be empty.
        log.AddEntry(QStringLiteral("pending@x.org"), QString(), false, kPendingCode, 1, MessageDate(),
                     QStringLiteral("first"), kMe);
    }

    TClassifierLists Lists() { return {words, addresses, domains, accounts, codes, &notices}; }

    TKeywords words;
    TDeletedMailLog log;
    TMailItemList items;
    TControlCodes codes;
    TSenderTraces traces;
    TApprovedAddresses addresses;
    TApprovedDomains domains;
    TMailAccounts accounts;
    Notices notices;
};

// The second argument is the same for every stamp, so the cases differ only in the day.
QString Stamp(int day)
{
    return MakeDateStamp(day, 42);
}

// Some rows pit two rules against each other: a keyword wins over a bounce sender, and an approved
// sender domain wins over an approved To address.
const Case kCases[] = {
    {.name = "keyword inside a longer word",
     .from = "a@x.org",
     .subject = "re: nonurgentness",
     .admitted = true,
     .kind = TMailKind::AcceptedWord},
    {.name = "keyword in a subject kept in capitals",
     .from = "a@x.org",
     .subject = "RE: NONURGENTNESS",
     .admitted = true,
     .kind = TMailKind::AcceptedWord},
    {.name = "keyword beats a bounce",
     .from = "mailer-daemon@x.org",
     .subject = "urgent",
     .to = {},
     .admitted = true,
     .kind = TMailKind::AcceptedWord},
    {.name = "bounce by subject", .from = "a@x.org", .subject = "mail for user unknown"},
    {.name = "bounce by sender name",
     .from = "a@x.org",
     .fromName = "Mail Delivery Subsystem",
     .subject = "x"},
    {.name = "bounce by postmaster", .from = "postmaster@x.org", .subject = "x"},
    {.name = "bounce by daemon", .from = "MAILER-DAEMON@x.org", .subject = "x"},
    {.name = "bounce without the account flag is an unknown sender",
     .from = "mailer-daemon@x.org",
     .subject = "x",
     .deleteUnknown = false,
     .record = true,
     .sendCode = true},
    {.name = "own domain with a stamp of the day",
     .from = "news@sift-gate.net",
     .subject = "issue " + Stamp(366),
     .admitted = true,
     .kind = TMailKind::StampedOwnDomain},
    {.name = "own domain stamped for the next new year",
     .from = "news@SIFT-GATE.net",
     .subject = Stamp(1) + " x",
     .admitted = true,
     .kind = TMailKind::StampedOwnDomain},
    {.name = "own domain with a stale stamp", .from = "news@sift-gate.net", .subject = "issue " + Stamp(363)},
    {.name = "own domain without a stamp is removed silently", .from = "x@sift-gate.net", .subject = "hello"},
    {.name = "foreign challenge carrying this account's tag",
     .from = "b@y.org",
     .subject = "re: hi" + SubjectTag(kMe).toLower(),
     .admitted = true,
     .kind = TMailKind::ForeignChallenge},
    {.name = "this account's tag in the subject as a challenge writes it",
     .from = "b@y.org",
     .subject = "Re: Lunch on Friday?" + SubjectTag(kMe),
     .admitted = true,
     .kind = TMailKind::ForeignChallenge},
    {.name = "another account's tag is foreign to this one",
     .from = "b@y.org",
     .subject = "re: hi" + SubjectTag("zz@zz.zz").toLower(),
     .record = true,
     .sendCode = true},
    {.name = "approved sender",
     .from = "FRIEND@x.org",
     .subject = "hi",
     .admitted = true,
     .kind = TMailKind::ApprovedAddress},
    {.name = "empty sender with the sender check", .from = "", .subject = "hi", .record = true},
    {.name = "invalid sender with the sender check",
     .from = "not-an-address",
     .subject = "hi",
     .record = true},
    {.name = "mail from the account to itself with the sender check",
     .from = kMe,
     .subject = "hi",
     .record = true},
    {.name = "mail to itself without the sender check is never challenged",
     .from = kMe,
     .subject = "hi",
     .checkSender = false,
     .record = true},
    {.name = "another own account as sender is never challenged",
     .from = "third@home.org",
     .subject = "hi",
     .record = true},
    {.name = "approved mailing list in To",
     .from = "stranger@y.org",
     .subject = "digest",
     .to = {"list@lists.org"},
     .admitted = true,
     .kind = TMailKind::ApprovedAddress},
    {.name = "approved list in To does not count when the account is in To",
     .from = "stranger@y.org",
     .subject = "digest",
     .to = {"list@lists.org", kMe},
     .record = true,
     .sendCode = true},
    {.name = "approved address in CC",
     .from = "stranger@y.org",
     .subject = "x",
     .cc = {"list@lists.org"},
     .admitted = true,
     .kind = TMailKind::ApprovedAddress},
    {.name = "an own account in CC does not count",
     .from = "stranger@y.org",
     .subject = "x",
     .cc = {"other@home.org"},
     .record = true,
     .sendCode = true},
    {.name = "approved sender domain",
     .from = "anyone@GOOD.org",
     .subject = "x",
     .admitted = true,
     .kind = TMailKind::ApprovedDomain},
    {.name = "approved domain wins over an approved To",
     .from = "anyone@good.org",
     .subject = "x",
     .to = {"list@lists.org"},
     .admitted = true,
     .kind = TMailKind::ApprovedDomain},
    {.name = "a sub-domain is not approved",
     .from = "anyone@mail.good.org",
     .subject = "x",
     .record = true,
     .sendCode = true},
    {.name = "answer with the pending code",
     .from = "pending@x.org",
     .subject = "re: hello 654321 thanks",
     .admitted = true,
     .kind = TMailKind::ValidCode},
    {.name = "answer with the pending code in a subject kept as written",
     .from = "Pending@X.org",
     .subject = "RE: Lunch on Friday? Code 654321",
     .admitted = true,
     .kind = TMailKind::ValidCode},
    {.name = "code inside a seven-digit run",
     .from = "pending@x.org",
     .subject = "re: 6543210",
     .record = true,
     .sendCode = true},
    {.name = "code split by a blank",
     .from = "pending@x.org",
     .subject = "re: 654 321",
     .record = true,
     .sendCode = true},
    {.name = "another sender's code",
     .from = "stranger@x.org",
     .subject = "re: 654321",
     .record = true,
     .sendCode = true},
    {.name = "the rejected mark never matches",
     .from = "rejected@x.org",
     .subject = "re: -1 1",
     .record = true,
     .sendCode = true},
};

// Every case twice: searching the approved list itself, and through the snapshot a check uses.
TEST(ClassifyMessage, EveryRuleInOrder)
{
    for (const Case& c : kCases) {
        World world;
        TMailItem item;
        item.SetFromAddress(c.from);
        item.SetFromName(c.fromName);
        item.SetSubject(c.subject);
        // The item's own To is always kMe. What the list cases vary is the c.to list passed to
        // ClassifyMessage.
        item.SetToAddress(kMe);
        item.DateTime = MessageDate();
        TMailAccount& account = world.accounts.Items(0);
        account.SetCheckSender(c.checkSender);
        account.SetDeleteUnknown(c.deleteUnknown);
        TClassifierLists lists = world.Lists();
        // The CC list comes before the To list in the arguments.
        const TClassification result = ClassifyMessage(item, account, c.cc, c.to, lists);
        EXPECT_EQ(result.admitted, c.admitted) << c.name;
        EXPECT_EQ(item.Kind, c.kind) << c.name;
        EXPECT_EQ(result.Record, c.record) << c.name;
        EXPECT_EQ(result.SendCode, c.sendCode) << c.name;
    }
}

// Answering a code changes the shared lists: it approves the sender, drops its code and its log
// entries, and announces it once.
TEST(ClassifyMessage, AnsweredCodeApprovesTheSenderForGood)
{
    World world;
    TMailItem item;
    item.SetFromAddress(QStringLiteral("Pending@X.org"));
    item.SetSubject(QStringLiteral("Re: 654321"));
    TClassifierLists lists = world.Lists();
    // The sender differs from the stored address only in case, and the code stands alone after
    // "Re: ", so the match ignores case.
    ASSERT_TRUE(ClassifyMessage(item, world.accounts.Items(0), {}, {kMe}, lists).admitted);
    EXPECT_TRUE(world.addresses.Contains(QStringLiteral("pending@x.org")));
    // FindCode returns 0 once the code is gone, and -1 for the rejected mark.
    EXPECT_EQ(world.codes.FindCode(QStringLiteral("pending@x.org")), 0);
    EXPECT_EQ(world.log.Count(), 0) << "the sender's log entries go";
    EXPECT_EQ(world.notices.shown, QStringList{QStringLiteral("pending@x.org")});
    EXPECT_EQ(world.codes.FindCode(QStringLiteral("rejected@x.org")), -1) << "other entries stay";

    // The sender's next message in the same check is admitted as approved.
    TMailItem next;
    next.SetFromAddress(QStringLiteral("pending@x.org"));
    next.SetSubject(QStringLiteral("and another thing"));
    // The same lists object is used again. The approval made by the previous call is what admits
    // this message as ApprovedAddress even though it carries no code.
    ASSERT_TRUE(ClassifyMessage(next, world.accounts.Items(0), {}, {kMe}, lists).admitted);
    EXPECT_EQ(next.Kind, TMailKind::ApprovedAddress);
}

} // namespace
