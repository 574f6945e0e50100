/*
 * Keeps the log of rejected messages as records read from and written to an ini file, one numbered
 * section per record. Each record stores its addresses and subject in trimmed form, and one table
 * turns the no-challenge reason into a word for the file and a display text. The list caches how
 * many records share each message identity and each sender address, so Contains, FindEntry and
 * RemoveSender can answer a miss from a hash. Each add, insert and extract updates that cache in
 * step while it is current; otherwise the next look-up rebuilds it. Loading drops records that are
 * too old and marks the list incomplete until the last section is read.
 */
#include "engine/uclassDeletedMails.h"

#include "engine/uTextRules.h"
#include "storage/uSecretIniFile.h"
#include "storage/uSectionManager.h"

#include <cmath>

namespace {

// Key names within each record's section. Every read supplies a default, so a file whose keys are
// named differently reads back as defaults.
const QString kFromAddress = QStringLiteral("FROMADDRESS");
const QString kFromName = QStringLiteral("FROMNAME");
const QString kToAddress = QStringLiteral("TOADDRESS");
const QString kSubject = QStringLiteral("SUBJECT");
const QString kDateTime = QStringLiteral("DATETIME");
const QString kSize = QStringLiteral("SIZE");
const QString kAnswerTime = QStringLiteral("ANSWERTIME");
const QString kCode = QStringLiteral("CODE");
const QString kVirtualDeleted = QStringLiteral("VIRTUALDELETED");
const QString kNoChallenge = QStringLiteral("NOCHALLENGE"); // absent in older files: no reason
const QString kQuarantineFile = QStringLiteral("QUARANTINEFILE"); // absent in older files: nothing kept

// One row of the reason table: the reason, the word written to the file and the text
// NoChallengeReasonText builds from.
struct TReasonNames
{
    NoChallengeReason reason;
    const char* word;
    const char* text;
};

// NoChallengeReason::None has no row. The look-ups below therefore give an empty word or text for
// it, and they turn an empty or unknown word into None.
const TReasonNames kReasonNames[] = {
    {NoChallengeReason::AutoSubmitted, "AUTO-SUBMITTED", "automatic message (Auto-Submitted)"},
    {NoChallengeReason::BulkPrecedence, "PRECEDENCE", "bulk or list mail (Precedence)"},
    {NoChallengeReason::MailingList, "MAILING-LIST", "mailing list (List-Id, List-Unsubscribe)"},
    {NoChallengeReason::DeliveryReport, "NULL-SENDER", "delivery report (empty Return-Path)"},
    {NoChallengeReason::OwnAddress, "OWN-ADDRESS", "sent from one of your own addresses"},
    {NoChallengeReason::ForgedSender, "FORGED-SENDER", "forged sender (authentication failed)"},
    {NoChallengeReason::OpenChallenge, "OPEN-CHALLENGE", "sender already challenged"},
    {NoChallengeReason::InvalidSender, "INVALID-SENDER", "invalid sender address"},
};

bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString NoChallengeReasonWord(NoChallengeReason reason)
{
    for (const TReasonNames& names : kReasonNames)
        if (names.reason == reason)
            return QString::fromLatin1(names.word);
    return QString();
}

// The word is trimmed and compared ignoring case, so " auto-submitted " reads back as
// AutoSubmitted.
NoChallengeReason NoChallengeReasonFromWord(const QString& word)
{
    const QString wanted = word.trimmed();
    for (const TReasonNames& names : kReasonNames)
        if (Same(wanted, QLatin1String(names.word)))
            return names.reason;
    return NoChallengeReason::None;
}

QString NoChallengeReasonText(NoChallengeReason reason)
{
    for (const TReasonNames& names : kReasonNames)
        if (names.reason == reason)
            return QStringLiteral("No challenge: ") + QString::fromLatin1(names.text);
    return QString();
}

// A new record is dated now, and its answer time starts equal to that date; this relies on
// DateTime being declared before AnswerTime.
TDeletedMail::TDeletedMail()
    : DateTime(Now())
    , AnswerTime(DateTime)
{
}

void TDeletedMail::SetFromAddress(const QString& value) { m_fromAddress = TrimLower(value); }
void TDeletedMail::SetFromName(const QString& value) { m_fromName = TrimBlanks(value); }
void TDeletedMail::SetToAddress(const QString& value) { m_toAddress = TrimLower(value); }
void TDeletedMail::SetSubject(const QString& value) { m_subject = TrimLower(value); }

// The given texts go through TMessageIdentity, which trims them and compares ignoring case, so
// untrimmed or differently cased input still matches the stored record.
bool TDeletedMail::SameMessage(const QString& fromAddress, const QString& fromName, const QString& subject,
                               const QString& toAddress) const
{
    return Identity() == TMessageIdentity(fromAddress, fromName, subject, toAddress);
}

// For index 3 this gives "DELETEDMAIL_3". The index is the position the list passes in and is not
// stored in the record.
QString TDeletedMail::SectionName(int index) const
{
    return QString::fromLatin1(kSectionPrefix) + QString::number(index);
}

// A source of another item type leaves this record unchanged.
void TDeletedMail::Assign(const TCustomListItem& source)
{
    const auto* other = dynamic_cast<const TDeletedMail*>(&source);
    if (other)
        *this = *other;
}

// Missing keys fall back to defaults. Both times become the moment of loading, numbers become zero
// and flags false. An absent or unknown reason word becomes None, and an absent kept file becomes
// empty. Texts go through the setters, so they are trimmed exactly as if set directly.
void TDeletedMail::LoadFromIni(TCustomIniFile& file, int index)
{
    const QString section = SectionName(index);
    const TDateTime now = Now();
    SetFromAddress(file.ReadString(section, kFromAddress, QString()));
    SetFromName(file.ReadString(section, kFromName, QString()));
    SetToAddress(file.ReadString(section, kToAddress, QString()));
    SetSubject(file.ReadString(section, kSubject, QString()));
    DateTime = file.ReadFloat(section, kDateTime, now);
    Size = file.ReadInteger(section, kSize, 0);
    AnswerTime = file.ReadFloat(section, kAnswerTime, now);
    Code = file.ReadInteger(section, kCode, 0);
    VirtualDeleted = file.ReadBool(section, kVirtualDeleted, false);
    NoChallenge = NoChallengeReasonFromWord(file.ReadString(section, kNoChallenge, QString()));
    QuarantineFile = file.ReadString(section, kQuarantineFile, QString()).trimmed();
}

// The reason and the kept file name are written only when set. A record without them yields the
// same keys as older files, and reading it back gives None and an empty name again.
void TDeletedMail::SaveToIni(TCustomIniFile& file, int index) const
{
    const QString section = SectionName(index);
    file.WriteString(section, kFromAddress, m_fromAddress);
    file.WriteString(section, kFromName, m_fromName);
    file.WriteString(section, kToAddress, m_toAddress);
    file.WriteString(section, kSubject, m_subject);
    file.WriteFloat(section, kDateTime, DateTime);
    file.WriteInteger(section, kSize, Size);
    file.WriteFloat(section, kAnswerTime, AnswerTime);
    file.WriteInteger(section, kCode, Code);
    file.WriteBool(section, kVirtualDeleted, VirtualDeleted);
    if (NoChallenge != NoChallengeReason::None)
        file.WriteString(section, kNoChallenge, NoChallengeReasonWord(NoChallenge));
    if (!QuarantineFile.isEmpty())
        file.WriteString(section, kQuarantineFile, QuarantineFile);
}

// Builds one record through the same setters that loading uses, so its texts are trimmed the same
// way. It is appended through Add, which keeps the counts current, and its index is returned.
int TDeletedMails::AddEntry(const QString& fromAddress, const QString& fromName, bool virtualDeleted, int code,
                            int size, TDateTime dateTime, const QString& subject, const QString& toAddress,
                            NoChallengeReason noChallenge)
{
    auto record = std::make_unique<TDeletedMail>();
    record->SetFromAddress(fromAddress);
    record->SetFromName(fromName);
    record->VirtualDeleted = virtualDeleted;
    record->Code = code;
    record->Size = size;
    record->DateTime = dateTime;
    record->SetSubject(subject);
    record->SetToAddress(toAddress);
    record->NoChallenge = noChallenge;
    return Add(std::move(record));
}

// The counts are updated by one record only when they matched the list before the change;
// otherwise they stay stale until the next look-up rebuilds them. An item that is not a
// TDeletedMail is left untallied, and that also leaves the counts stale after this add.
int TDeletedMails::Add(std::unique_ptr<TCustomListItem> item)
{
    const bool counted = m_counts.records == Count();
    const auto* record = dynamic_cast<const TDeletedMail*>(item.get());
    const int index = TTypedListItems::Add(std::move(item));
    if (counted && record) {
        Tally(*record, 1);
        m_counts.records = Count();
    }
    return index;
}

// Same bookkeeping as Add; the position makes no difference to the counts.
void TDeletedMails::Insert(int index, std::unique_ptr<TCustomListItem> item)
{
    const bool counted = m_counts.records == Count();
    const auto* record = dynamic_cast<const TDeletedMail*>(item.get());
    TTypedListItems::Insert(index, std::move(item));
    if (counted && record) {
        Tally(*record, 1);
        m_counts.records = Count();
    }
}

// Goes through Extract so the record is subtracted from the counts; the returned record is
// destroyed here.
void TDeletedMails::Delete(int index)
{
    Extract(index);
}

// The record is subtracted after it has left the list, and the counts are then marked current for
// the shorter list.
std::unique_ptr<TCustomListItem> TDeletedMails::Extract(int index)
{
    const bool counted = m_counts.records == Count();
    std::unique_ptr<TCustomListItem> item = TTypedListItems::Extract(index);
    const auto* record = dynamic_cast<const TDeletedMail*>(item.get());
    if (counted && record) {
        Tally(*record, -1);
        m_counts.records = Count();
    }
    return item;
}

// Empties the list and resets the counts together with it.
void TDeletedMails::Clear()
{
    TTypedListItems::Clear();
    m_counts = TCounts();
}

// The copied records were never tallied. Setting -1, which no list size equals, forces Counts to
// recount them.
void TDeletedMails::Assign(const TCustomListItems& source)
{
    TTypedListItems::Assign(source);
    m_counts.records = -1; // rebuilt at the next look-up
}

// Adds step, +1 or -1, to the count of the record's identity and to the count of its sender
// address. A missing key is created at zero, and a key is erased once its count drops to zero or
// below, so contains() means at least one record. Two equal records give their identity a count of
// 2; deleting one leaves 1, and deleting the other erases the key.
void TDeletedMails::Tally(const TDeletedMail& record, int step) const
{
    const auto bump = [step](auto& counts, const auto& key) {
        auto found = counts.find(key);
        if (found == counts.end())
            found = counts.insert(key, 0);
        found.value() += step;
        if (found.value() <= 0)
            counts.erase(found);
    };
    bump(m_counts.identities, record.Identity());
    bump(m_counts.senders, TCaselessText(record.FromAddress()));
}

// Whenever the counts do not match the list size, they are rebuilt from scratch and marked
// current. An empty list gives empty counts.
const TDeletedMails::TCounts& TDeletedMails::Counts() const
{
    if (m_counts.records != Count()) {
        m_counts = TCounts();
        m_counts.identities.reserve(Count());
        for (int i = 0; i < Count(); ++i)
            Tally(Items(i), 1);
        m_counts.records = Count();
    }
    return m_counts;
}

bool TDeletedMails::Contains(const TMessageIdentity& identity) const
{
    return Counts().identities.contains(identity);
}

// The hash look-up answers a miss without scanning. Only on a hit are the records scanned, and
// when several records share the identity the lowest index is returned.
int TDeletedMails::FindEntry(const QString& fromAddress, const QString& fromName, const QString& subject,
                             const QString& toAddress) const
{
    const TMessageIdentity identity(fromAddress, fromName, subject, toAddress);
    if (!Contains(identity))
        return -1;
    for (int i = 0; i < Count(); ++i) // the first of the equal records
        if (Items(i).Identity() == identity)
            return i;
    return -1;
}

// The address is compared ignoring case after its blanks are trimmed, which matches how the sender
// counts are hashed. Records are deleted from the back, so a deletion never shifts a record that
// has not been checked yet. Each Delete keeps the counts current.
bool TDeletedMails::RemoveSender(const QString& address)
{
    const QString wanted = TrimBlanks(address);
    if (!Counts().senders.contains(TCaselessText(wanted)))
        return false; // the check asks for every admitted sender: most have no record
    bool removed = false;
    for (int i = Count() - 1; i >= 0; --i) {
        if (Same(Items(i).FromAddress(), wanted)) {
            Delete(i);
            removed = true;
        }
    }
    return removed;
}

// Uses the same backward deletion as RemoveSender, but no count can be asked first, so every
// record's sender domain is compared.
bool TDeletedMails::RemoveDomain(const QString& domain)
{
    const QString wanted = TrimBlanks(domain);
    bool removed = false;
    for (int i = Count() - 1; i >= 0; --i) {
        if (Same(DomainOf(Items(i).FromAddress()), wanted)) {
            Delete(i);
            removed = true;
        }
    }
    return removed;
}

void TDeletedMails::LoadFromIni(TCustomIniFile& file)
{
    // Reloading clears the list first, so records that are not in the file are gone afterwards.
    Clear();
    // Until the last section is read the list is partial: a save then would erase the records not yet read.
    SetLoadComplete(false);
    const QString prefix = SectionPrefix();
    const TDateTime now = Now();
    for (const QString& section : GetSectionsWithPrefix(file, prefix)) {
        const TDateTime date = file.ReadFloat(section, kDateTime, now);
        // Age is counted in whole days in either direction. A record 30.9 days old gives 30 and
        // stays; one 31.2 days old gives 31 and is dropped, as is one dated 31 or more days ahead.
        // A section without a date is dated now and kept.
        if (std::trunc(std::fabs(now - date)) >= kMaxLogAgeDays)
            continue;
        auto record = std::make_unique<TDeletedMail>();
        // Read from the section as the file names it, also when its number is written otherwise ("_03").
        ReadNumberedSection(file, prefix, section,
                            [&](TCustomIniFile& source, int index) { record->LoadFromIni(source, index); });
        Add(std::move(record));
    }
    SetLoadComplete(true);
}
