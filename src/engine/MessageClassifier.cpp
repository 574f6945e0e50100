#include "engine/MessageClassifier.h"

#include "engine/ControlCodes.h"
#include "engine/DateStampCode.h"
#include "engine/EngineHooks.h"
#include "engine/MailItem.h"
#include "engine/TextRules.h"
#include "protocols/MessageHeaders.h"
#include "storage/ApprovedLists.h"
#include "storage/MailAccounts.h"

#include <algorithm>

namespace {

bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool ContainsAddress(const QStringList& list, const QString& address)
{
    return list.contains(address, Qt::CaseInsensitive);
}

bool IsApproved(const TClassifierLists& lists, const QString& address)
{
    return lists.addresses.Contains(address);
}

void Admit(TClassification& result, TMailItem& item, TMailKind kind)
{
    item.Kind = kind;
    result.admitted = true;
    result.Record = false;
    result.SendCode = false;
}

bool IsAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
}

// The text in upper case contains `upper`. For ASCII text and a needle without small letters, a search that
// ignores case gives the same and copies nothing; beyond ASCII the text is upper-cased as it stands (where
// "ß" becomes "SS", which a search ignoring case would not see).
bool UpperCaseContains(const QString& text, QStringView upper)
{
    const bool plainNeedle = std::none_of(upper.begin(), upper.end(), [](QChar c) {
        return c.unicode() >= 128 || (c.unicode() >= 'a' && c.unicode() <= 'z');
    });
    if (plainNeedle && IsAscii(text))
        return text.contains(upper, Qt::CaseInsensitive);
    return text.toUpper().contains(upper);
}

bool IsDeliveryFailureReport(const TMailItem& item)
{
    const QString& subject = item.Subject();
    const QString& address = item.FromAddress();
    const QString& name = item.FromName();
    return UpperCaseContains(subject, u"USER UNKNOWN") || UpperCaseContains(address, u"MAILER-DAEMON") ||
           UpperCaseContains(name, u"MAILER-DAEMON") || UpperCaseContains(name, u"MAIL DELIVERY") ||
           UpperCaseContains(address, u"POSTMASTER") || UpperCaseContains(address, u"DAEMON");
}

bool HasValidDateStamp(const TMailItem& item)
{
    for (const QString& run : DigitRuns(item.Subject()))
        if (IsValidDateStamp(run, item.DateTime))
            return true;
    return false;
}

bool IsInvalidSender(const TMailItem& item, const TMailAccount& account, bool ownInTo)
{
    const QString sender = TrimBlanks(item.FromAddress());
    return sender.isEmpty() || !IsValidAddress(sender) || (Same(sender, account.MailAddress()) && ownInTo);
}

// Admission through the other addressees and the sender's domain: an approved address among the To addressees
// (only when the account's own address is not among them) or among the CC addressees that are not the
// user's own accounts, and a sender whose domain is approved. Later admissions overwrite earlier kinds.
void AdmitByAddresseesAndDomain(TClassification& result, TMailItem& item, const QStringList& ccList,
                                const QStringList& toList, bool ownInTo, const TClassifierLists& lists)
{
    const bool senderDomainApproved = lists.domains.ContainsAddress(item.FromAddress());
    if (!ownInTo) {
        for (const QString& to : toList) {
            if (IsApproved(lists, to)) {
                Admit(result, item, TMailKind::ApprovedAddress);
                break;
            }
            if (senderDomainApproved) {
                Admit(result, item, TMailKind::ApprovedDomain);
                break;
            }
        }
    }
    for (const QString& cc : ccList) {
        if (!lists.accounts.FindByAddress(cc) && IsApproved(lists, cc)) {
            Admit(result, item, TMailKind::ApprovedAddress);
            break;
        }
        if (senderDomainApproved) {
            Admit(result, item, TMailKind::ApprovedDomain);
            break;
        }
    }
    if (senderDomainApproved)
        Admit(result, item, TMailKind::ApprovedDomain);
}

bool AnsweredWithCode(const TMailItem& item, int code)
{
    if (code <= 0) // nothing pending, or the rejected-address mark
        return false;
    return DigitRuns(item.Subject()).contains(QString::number(code));
}

void ApproveSender(const QString& address, TClassifierLists& lists)
{
    lists.codes.RemoveCode(address);
    auto record = std::make_unique<TApprovedAddress>(address, QString());
    int index = -1;
    lists.addresses.Add(record, index, false); // also clears the sender's log entries, items and code
    if (lists.notice)
        lists.notice->ShowNewAddress(address);
}

// The text before the first of the `stops` characters, all of it when there is none (as QString::section
// with one separator would give it, without splitting the whole value).
QStringView BeforeAny(QStringView text, QStringView stops)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (stops.contains(text[i]))
            return text.left(i);
    return text;
}

// The first word of a header value ("auto-replied; owner-email=..." gives "auto-replied"), lower case.
QString Keyword(const QString& value)
{
    return BeforeAny(value, u";(").trimmed().toString().toLower();
}

QString WithoutBlanks(QString value)
{
    value.remove(u' ').remove(u'\t');
    return value;
}

bool IsAutoSubmitted(const TMailMessage& message)
{
    const QString keyword = Keyword(message.HeaderValue(QStringLiteral("Auto-Submitted")));
    return !keyword.isEmpty() && keyword != u"no";
}

bool IsBulkPrecedence(const TMailMessage& message)
{
    const QString keyword = Keyword(message.HeaderValue(QStringLiteral("Precedence")));
    return keyword == u"bulk" || keyword == u"list" || keyword == u"junk";
}

bool HasNullReturnPath(const TMailMessage& message)
{
    if (!message.HasHeader(QStringLiteral("Return-Path")))
        return false;
    const QString value = message.HeaderValue(QStringLiteral("Return-Path"));
    return WithoutBlanks(BeforeAny(value, u"(").toString()) == u"<>";
}

} // namespace

TNoChallengeReason ChallengeGuard(const TMailMessage& message, const QString& senderAddress)
{
    if (IsAutoSubmitted(message))
        return TNoChallengeReason::AutoSubmitted;
    if (IsBulkPrecedence(message))
        return TNoChallengeReason::BulkPrecedence;
    if (message.HasHeader(QStringLiteral("List-Id")) || message.HasHeader(QStringLiteral("List-Unsubscribe")))
        return TNoChallengeReason::MailingList;
    if (HasNullReturnPath(message))
        return TNoChallengeReason::DeliveryReport;
    if (AuthenticationSaysForged(message.HeaderValue(QStringLiteral("Authentication-Results")),
                                 senderAddress))
        return TNoChallengeReason::ForgedSender;
    return TNoChallengeReason::None;
}

TClassification ClassifyMessage(TMailItem& item, const TMailAccount& account, const QStringList& ccList,
                                const QStringList& toList, TClassifierLists& lists)
{
    TClassification result;
    if (lists.words.Matches(item.Subject())) {
        Admit(result, item, TMailKind::AcceptedWord);
        return result;
    }
    if (account.DeleteUnknown() && IsDeliveryFailureReport(item)) {
        result.Record = result.SendCode = false;
        return result;
    }
    if (Same(DomainOf(item.FromAddress()), QLatin1String(kOwnMailDomain))) {
        if (HasValidDateStamp(item))
            Admit(result, item, TMailKind::StampedOwnDomain);
        else
            result.Record = result.SendCode = false;
        return result;
    }
    if (UpperCaseContains(item.Subject(), SubjectTagId(account.MailAddress()))) {
        Admit(result, item, TMailKind::ForeignChallenge);
        return result;
    }
    if (IsApproved(lists, item.FromAddress())) {
        Admit(result, item, TMailKind::ApprovedAddress);
        return result;
    }
    const bool ownInTo = ContainsAddress(toList, account.MailAddress());
    if (account.CheckSender() && IsInvalidSender(item, account, ownInTo)) {
        result.SendCode = false; // removed and logged, never challenged
        result.NoChallenge = TNoChallengeReason::InvalidSender;
        return result;
    }
    AdmitByAddresseesAndDomain(result, item, ccList, toList, ownInTo, lists);
    if (!result.admitted) {
        if (lists.accounts.FindByAddress(item.FromAddress())) {
            result.SendCode = false; // no challenge to one's own accounts
            result.NoChallenge = TNoChallengeReason::OwnAddress;
        }
        if (AnsweredWithCode(item, lists.codes.FindCode(item.FromAddress()))) {
            ApproveSender(item.FromAddress(), lists);
            Admit(result, item, TMailKind::ValidCode);
        }
    }
    return result;
}
