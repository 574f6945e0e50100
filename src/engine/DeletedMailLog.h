// The deleted-mail log: one record per rejected message that was recorded, kept for about a month in
// "siftgate_deleted.sif" (sections "DELETEDMAIL_0", "DELETEDMAIL_1", ...).
#pragma once

#include "common/DateTime.h"
#include "engine/MessageIdentity.h"
#include "storage/RecordList.h"

#include <QString>

#include <cstdint>

inline constexpr char kTooLargeToKeep[] = "TOO-LARGE"; // never the name of a kept file (those hold dots)
inline constexpr int kMaxLogAgeDays = 31; // records of messages this many whole days old are dropped at load

// Why a recorded message of an unknown sender got no challenge. Stored under its own key of the record's
// section only when there is a reason, so a log without reasons keeps the older form.
enum class TNoChallengeReason : std::uint8_t
{
    None = 0,
    AutoSubmitted,  // "Auto-Submitted" other than "no": a vacation reply, another filter's challenge
    BulkPrecedence, // "Precedence: bulk", "list" or "junk"
    MailingList,    // "List-Id" or "List-Unsubscribe"
    DeliveryReport, // "Return-Path: <>"
    OwnAddress,     // sent from one of the user's own account addresses
    ForgedSender,   // the receiving server's authentication check failed for the sender's domain
    OpenChallenge,  // the sender already has a challenge waiting for an answer
    InvalidSender,  // no usable sender address
};

QString NoChallengeReasonWord(TNoChallengeReason reason);          // the stored form, empty for None
TNoChallengeReason NoChallengeReasonFromWord(const QString& word); // None for unknown words
QString NoChallengeReasonText(TNoChallengeReason reason);          // for the user, empty for None

class TDeletedMailRecord : public TListRecord
{
public:
    static constexpr char kSectionPrefix[] = "DELETEDMAIL_";

    TDeletedMailRecord();
    explicit TDeletedMailRecord(
        TDateTime now); // dated `now` (a load reads the clock once for all its records)

    const QString& FromAddress() const { return m_fromAddress; }
    void SetFromAddress(const QString& value); // trimmed, lower case
    const QString& FromName() const { return m_fromName; }
    void SetFromName(const QString& value); // trimmed
    const QString& ToAddress() const { return m_toAddress; }
    void SetToAddress(const QString& value); // trimmed, lower case
    const QString& Subject() const { return m_subject; }
    void SetSubject(const QString& value); // trimmed, case kept (compared ignoring case)

    TDateTime DateTime = 0;
    int Size = 0;
    TDateTime AnswerTime = 0;
    int Code = 0;
    bool VirtualDeleted = false;
    TNoChallengeReason NoChallenge = TNoChallengeReason::None;
    // The name of the message's file in the quarantine folder, kTooLargeToKeep when the message was larger
    // than the whole folder may be, empty when none is kept (never kept, expired, or an older log).
    QString QuarantineFile;
    // An IMAP message is kept on the server instead: the folder it was moved into (empty for POP3), its UID
    // there and the folder's UIDVALIDITY (0 when the server did not tell).
    QString ImapFolder;
    quint32 ImapUid = 0;
    quint32 ImapUidValidity = 0;
    QString ImapMessageId; // finds the message again once the folder's UIDs changed; empty: none

    // Sender address, sender name, subject and recipient: what the duplicate rules compare.
    TMessageIdentity Identity() const { return {m_fromAddress, m_fromName, m_subject, m_toAddress}; }
    // Same sender address, sender name, subject and recipient, ignoring case.
    bool SameMessage(const QString& fromAddress, const QString& fromName, const QString& subject,
                     const QString& toAddress) const;

    QString SectionName(int index) const override;
    void Assign(const TListRecord& source) override;
    void LoadFromIni(TCustomIniFile& file, int index) override;
    // The same, with the current time as the load read it (the default of missing dates).
    void LoadFromIni(TCustomIniFile& file, int index, TDateTime now);
    void SaveToIni(TCustomIniFile& file, int index) const override;

private:
    QString m_fromAddress;
    QString m_fromName;
    QString m_toAddress;
    QString m_subject;
};

// The log keeps an index of its records by identity and by sender address, so that the check asks "logged
// before?" and "any record of this sender?" at the same cost for a log of any length. The list tells it of
// every record that enters or leaves, through this class or its base alike. The identity of a record in the
// log is never changed in place.
class TDeletedMailLog : public TTypedRecordList<TDeletedMailRecord>
{
public:
    int AddEntry(const QString& fromAddress, const QString& fromName, bool virtualDeleted, int code, int size,
                 TDateTime dateTime, const QString& subject, const QString& toAddress,
                 TNoChallengeReason noChallenge = TNoChallengeReason::None);
    int FindEntry(const QString& fromAddress, const QString& fromName, const QString& subject,
                  const QString& toAddress) const; // -1 when there is none
    bool RemoveSender(const QString& address);
    bool RemoveDomain(const QString& domain);
    // Whether a record equal to the identity is in the log (FindEntry >= 0, without the search).
    bool Contains(const TMessageIdentity& identity) const;

    // Drops records whose message date is 31 whole days old or more.
    void LoadFromIni(TCustomIniFile& file) override;

private:
    void Entered(TListRecord& item) override;
    void Leaving(TListRecord& item) override;
    const TMessageIndex<TDeletedMailRecord>& Index() const;

    mutable TMessageIndex<TDeletedMailRecord> m_index;
    mutable bool m_indexBuilt = false; // once built, kept in step record by record
};
