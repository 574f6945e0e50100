/*
 * Gives the fixed text names of the mail kinds, and builds the items of the shown list. An item is
 * built either for a message being checked, with all its times set to now, or from a deleted-mail
 * record, whose fields and flags it copies. Setters store the addresses and the subject trimmed
 * and lower-cased, and the sender name trimmed. SameMessage matches two messages by those four
 * fields without regard to letter case. The selection's Contains relies on it.
 */
#include "engine/uMailItem.h"

#include "engine/uTextRules.h"
#include "engine/uclassDeletedMails.h"

namespace {

bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString MailKindName(MailKind kind)
{
    switch (kind) {
    case MailKind::ApprovedAddress: return QStringLiteral("ApprovedAddress");
    case MailKind::ApprovedDomain: return QStringLiteral("ApprovedDomain");
    case MailKind::AcceptedWord: return QStringLiteral("AcceptedWord");
    case MailKind::ValidCode: return QStringLiteral("ValidCode");
    case MailKind::StampedOwnDomain: return QStringLiteral("StampedOwnDomain");
    case MailKind::ForeignChallenge: return QStringLiteral("ForeignChallenge");
    // Unknown, and any value outside the listed kinds, falls through to the "Unknown" name after
    // the switch.
    case MailKind::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

TMailItem::TMailItem()
    : CheckTime(Now())
    , DateTime(CheckTime)
    , ReceivedTime(CheckTime)
{
}

// DeletedMail keeps the record's address, so the record must outlive this item.
TMailItem::TMailItem(const TDeletedMail& record)
    : DeletedMail(&record)
    , CheckTime(record.DateTime)
    , DateTime(record.DateTime)
    , Size(record.Size)
    , ReceivedTime(record.DateTime)
    , Code(record.Code)
    , Logged(true)
    , VirtualDeleted(record.VirtualDeleted)
    , NoChallenge(record.NoChallenge)
{
    SetFromAddress(record.FromAddress());
    SetFromName(record.FromName());
    SetToAddress(record.ToAddress());
    SetSubject(record.Subject());
}

void TMailItem::SetFromAddress(const QString& value) { m_fromAddress = TrimLower(value); }
void TMailItem::SetFromName(const QString& value) { m_fromName = TrimBlanks(value); }
void TMailItem::SetToAddress(const QString& value) { m_toAddress = TrimLower(value); }
void TMailItem::SetSubject(const QString& value) { m_subject = TrimLower(value); }

bool TMailItem::SameMessage(const QString& fromAddress, const QString& fromName, const QString& subject,
                            const QString& toAddress) const
{
    return Same(m_fromAddress, TrimBlanks(fromAddress)) && Same(m_fromName, TrimBlanks(fromName))
        && Same(m_subject, TrimBlanks(subject)) && Same(m_toAddress, TrimBlanks(toAddress));
}

bool TMailItem::SameMessage(const TMailItem& other) const
{
    return SameMessage(other.m_fromAddress, other.m_fromName, other.m_subject, other.m_toAddress);
}

bool TSelectedMails::Contains(const TMailItem& item) const
{
    // Linear scan of the selection; the first item naming the same message ends it.
    for (const auto& selected : m_items)
        if (selected->SameMessage(item))
            return true;
    return false;
}
