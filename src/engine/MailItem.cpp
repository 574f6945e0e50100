/*
 * Builds mail items from the current time or from a deleted-mail log record, normalises their
 * texts when they are set, and compares them by identity. Keeps pending removals as owned copies,
 * indexed by the hash of their identity.
 */
#include "engine/MailItem.h"

#include "engine/DeletedMailLog.h"
#include "engine/TextRules.h"

// Unknown breaks out of the switch to the final return, which also answers any value outside the
// enumerators.
QString MailKindName(TMailKind kind)
{
    switch (kind) {
    case TMailKind::ApprovedAddress:
        return QStringLiteral("ApprovedAddress");
    case TMailKind::ApprovedDomain:
        return QStringLiteral("ApprovedDomain");
    case TMailKind::AcceptedWord:
        return QStringLiteral("AcceptedWord");
    case TMailKind::ValidCode:
        return QStringLiteral("ValidCode");
    case TMailKind::StampedOwnDomain:
        return QStringLiteral("StampedOwnDomain");
    case TMailKind::ForeignChallenge:
        return QStringLiteral("ForeignChallenge");
    case TMailKind::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

TMailItem::TMailItem() : TMailItem(Now()) {}

TMailItem::TMailItem(TDateTime now) : CheckTime(now), DateTime(now), ReceivedTime(now) {}

// The item points at the record without owning it and takes every time from the record's date.
// Logged starts true because the record is already in the log, and the setters normalise the texts
// as for any other value.
TMailItem::TMailItem(const TDeletedMailRecord& record)
    : DeletedMail(&record), CheckTime(record.DateTime), DateTime(record.DateTime), Size(record.Size),
      ReceivedTime(record.DateTime), Code(record.Code), Logged(true), VirtualDeleted(record.VirtualDeleted),
      NoChallenge(record.NoChallenge)
{
    SetFromAddress(record.FromAddress());
    SetFromName(record.FromName());
    SetToAddress(record.ToAddress());
    SetSubject(record.Subject());
}

void TMailItem::SetFromAddress(const QString& value)
{
    m_fromAddress = TrimLower(value);
}
void TMailItem::SetFromName(const QString& value)
{
    m_fromName = TrimBlanks(value);
}
void TMailItem::SetToAddress(const QString& value)
{
    m_toAddress = TrimLower(value);
}
void TMailItem::SetSubject(const QString& value)
{
    m_subject = TrimBlanks(value);
}

bool TMailItem::SameMessage(const QString& fromAddress, const QString& fromName, const QString& subject,
                            const QString& toAddress) const
{
    return Identity() == TMessageIdentity(fromAddress, fromName, subject, toAddress);
}

bool TMailItem::SameMessage(const TMailItem& other) const
{
    return Identity() == other.Identity();
}

void TPendingRemovals::Add(const TMailItem& item)
{
    // The index holds a reference to the owned copy, and the heap allocation keeps that reference
    // valid when the vector grows.
    m_items.push_back(std::make_unique<TMailItem>(item));
    const TMailItem& copy = *m_items.back();
    m_identities.Insert(copy.Identity().Hash(), copy);
}

bool TPendingRemovals::Contains(const TMailItem& item) const
{
    const TMessageIdentity identity = item.Identity();
    // The hash only narrows the candidates; the predicate confirms a real match, so hash
    // collisions give no false hits.
    return m_identities.Find(identity.Hash(),
                             [&](const TMailItem& entry) { return identity.Matches(entry); }) != nullptr;
}

void TPendingRemovals::Clear()
{
    // Both are cleared together, since the index refers to the items in m_items.
    m_items.clear();
    m_identities.Clear();
}
