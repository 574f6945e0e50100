// One message seen by a check, or one entry of the deleted-mail log brought back into memory; and the
// user's selection of removed log entries whose messages are deleted at the next check.
#pragma once

#include "common/DateTime.h"
#include "engine/DeletedMailLog.h"
#include "engine/MessageIdentity.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The verdict of the classification; the number is also the order of the sort by kind.
enum class TMailKind : std::uint8_t
{
    ApprovedAddress = 0,
    ApprovedDomain = 1,
    AcceptedWord = 2,
    ValidCode = 3,
    StampedOwnDomain = 4,
    ForeignChallenge = 5,
    Unknown = 6,
};

QString MailKindName(TMailKind kind); // "ApprovedAddress" ... "Unknown"

class TMailItem
{
public:
    TMailItem();                       // Unknown, empty texts, every time now, no size, no code, flags false
    explicit TMailItem(TDateTime now); // the same with every time `now`
    explicit TMailItem(const TDeletedMailRecord& record); // the in-memory form of a log record

    TMailKind Kind = TMailKind::Unknown;
    const TDeletedMailRecord* DeletedMail = nullptr; // the log record this item was built from (not owned)

    const QString& FromAddress() const { return m_fromAddress; }
    void SetFromAddress(const QString& value); // trimmed, lower case
    const QString& FromName() const { return m_fromName; }
    void SetFromName(const QString& value); // trimmed
    const QString& ToAddress() const { return m_toAddress; }
    void SetToAddress(const QString& value); // trimmed, lower case
    const QString& Subject() const { return m_subject; }
    void SetSubject(const QString& value); // trimmed, case kept (compared ignoring case)

    TDateTime CheckTime;
    TDateTime DateTime;
    std::int32_t Size = 0;
    TDateTime ReceivedTime;
    std::int32_t Code = 0;
    bool Logged = false;
    bool VirtualDeleted = false;
    TNoChallengeReason NoChallenge = TNoChallengeReason::None; // recorded with the log entry
    QString MessageId; // "<id>" of the message, for the challenge's In-Reply-To; empty when unusable

    // Sender address, sender name, subject and recipient: what the duplicate rules compare.
    TMessageIdentity Identity() const { return {m_fromAddress, m_fromName, m_subject, m_toAddress}; }
    // Same sender address, sender name, subject and recipient, ignoring case.
    bool SameMessage(const QString& fromAddress, const QString& fromName, const QString& subject,
                     const QString& toAddress) const;
    bool SameMessage(const TMailItem& other) const;

private:
    QString m_fromAddress;
    QString m_fromName;
    QString m_toAddress;
    QString m_subject;
};

// Log entries the user removed while their messages may still wait on a server.
class TPendingRemovals
{
public:
    void Add(const TMailItem& item);
    bool Contains(const TMailItem& item) const;
    void Clear();
    int Count() const { return int(m_items.size()); }

private:
    std::vector<std::unique_ptr<TMailItem>> m_items;
    TRecordIndex<TMailItem> m_identities; // the entries of m_items by the hash of their identity
};
