/*
 * Stores the deleted-mail log in an INI-style file, one numbered section per record, and keeps a
 * lookup index of the records in step with the list. Records clean their identity fields through
 * their setters. LoadFromIni and SaveToIni map each field to a fixed key, and the optional keys
 * are written only when they hold something, so a log without them keeps the older layout. The log
 * builds its index at the first look-up and afterwards updates it from the list's Entered and
 * Leaving notices. A load clears the index and marks the list partial until every section has been
 * read.
 */
#include "engine/DeletedMailLog.h"

#include "engine/TextRules.h"
#include "storage/NumberedSections.h"
#include "storage/SecretIniFile.h"

#include <cmath>

namespace {

// The keys of each record's section; reading and writing both use these names, so renaming one
// changes the file format.
const QString kFromAddress = QStringLiteral("FROMADDRESS");
const QString kFromName = QStringLiteral("FROMNAME");
const QString kToAddress = QStringLiteral("TOADDRESS");
const QString kSubject = QStringLiteral("SUBJECT");
const QString kDateTime = QStringLiteral("DATETIME");
const QString kSize = QStringLiteral("SIZE");
const QString kAnswerTime = QStringLiteral("ANSWERTIME");
const QString kCode = QStringLiteral("CODE");
const QString kVirtualDeleted = QStringLiteral("VIRTUALDELETED");
const QString kNoChallenge = QStringLiteral("NOCHALLENGE");       // absent in older files: no reason
const QString kQuarantineFile = QStringLiteral("QUARANTINEFILE"); // absent in older files: nothing kept
// Where an IMAP message was moved; absent for POP3 records and in older files.
const QString kImapFolder = QStringLiteral("IMAPFOLDER");
const QString kImapUid = QStringLiteral("IMAPUID");
const QString kImapUidValidity = QStringLiteral("IMAPUIDVALIDITY");
const QString kImapMessageId = QStringLiteral("IMAPMESSAGEID");

// UIDs fill 32 bits, more than the file's integers hold: they are stored as decimal text.
quint32 ReadUid(TCustomIniFile& file, const QString& section, const QString& key)
{
    // Empty, blank or non-numeric text gives 0, because toUInt returns 0 when it fails; a value
    // above 4294967295 gives 0 too.
    return file.ReadString(section, key, QString()).trimmed().toUInt();
}

struct TReasonNames
{
    TNoChallengeReason reason;
    const char* word;
    const char* text;
};

// One row for each reason except None. The three look-ups below scan this table, so None and any
// unlisted reason give an empty string, and an unknown word gives None.
const TReasonNames kReasonNames[] = {
    {TNoChallengeReason::AutoSubmitted, "AUTO-SUBMITTED", "automatic message (Auto-Submitted)"},
    {TNoChallengeReason::BulkPrecedence, "PRECEDENCE", "bulk or list mail (Precedence)"},
    {TNoChallengeReason::MailingList, "MAILING-LIST", "mailing list (List-Id, List-Unsubscribe)"},
    {TNoChallengeReason::DeliveryReport, "NULL-SENDER", "delivery report (empty Return-Path)"},
    {TNoChallengeReason::OwnAddress, "OWN-ADDRESS", "sent from one of your own addresses"},
    {TNoChallengeReason::ForgedSender, "FORGED-SENDER", "forged sender (authentication failed)"},
    {TNoChallengeReason::OpenChallenge, "OPEN-CHALLENGE", "sender already challenged"},
    {TNoChallengeReason::InvalidSender, "INVALID-SENDER", "invalid sender address"},
};

bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString NoChallengeReasonWord(TNoChallengeReason reason)
{
    for (const TReasonNames& names : kReasonNames)
        if (names.reason == reason)
            return QString::fromLatin1(names.word);
    return QString();
}

TNoChallengeReason NoChallengeReasonFromWord(const QString& word)
{
    // Blanks around the word are ignored and the comparison ignores case, so " precedence " reads
    // back as BulkPrecedence.
    const QString wanted = word.trimmed();
    for (const TReasonNames& names : kReasonNames)
        if (Same(wanted, QLatin1String(names.word)))
            return names.reason;
    return TNoChallengeReason::None;
}

QString NoChallengeReasonText(TNoChallengeReason reason)
{
    for (const TReasonNames& names : kReasonNames)
        if (names.reason == reason)
            return QStringLiteral("No challenge: ") + QString::fromLatin1(names.text);
    return QString();
}

// Reads the clock here, so a single record gets the current time as both DateTime and AnswerTime.
TDeletedMailRecord::TDeletedMailRecord() : TDeletedMailRecord(Now()) {}

TDeletedMailRecord::TDeletedMailRecord(TDateTime now) : DateTime(now), AnswerTime(now) {}

void TDeletedMailRecord::SetFromAddress(const QString& value)
{
    m_fromAddress = TrimLower(value);
}
void TDeletedMailRecord::SetFromName(const QString& value)
{
    m_fromName = TrimBlanks(value);
}
void TDeletedMailRecord::SetToAddress(const QString& value)
{
    m_toAddress = TrimLower(value);
}
void TDeletedMailRecord::SetSubject(const QString& value)
{
    m_subject = TrimBlanks(value);
}

bool TDeletedMailRecord::SameMessage(const QString& fromAddress, const QString& fromName,
                                     const QString& subject, const QString& toAddress) const
{
    return Identity() == TMessageIdentity(fromAddress, fromName, subject, toAddress);
}

QString TDeletedMailRecord::SectionName(int index) const
{
    return QString::fromLatin1(kSectionPrefix) + QString::number(index);
}

void TDeletedMailRecord::Assign(const TListRecord& source)
{
    // A source of another record type is ignored, and this record stays as it was.
    const auto* other = dynamic_cast<const TDeletedMailRecord*>(&source);
    if (other)
        *this = *other;
}

void TDeletedMailRecord::LoadFromIni(TCustomIniFile& file, int index)
{
    LoadFromIni(file, index, Now());
}

// The clock is read by the caller: reading it costs a look at the time-zone file, and a log of a hundred
// thousand records would read it for each.
void TDeletedMailRecord::LoadFromIni(TCustomIniFile& file, int index, TDateTime now)
{
    const QString section = SectionName(index);
    SetFromAddress(file.ReadString(section, kFromAddress, QString()));
    SetFromName(file.ReadString(section, kFromName, QString()));
    SetToAddress(file.ReadString(section, kToAddress, QString()));
    SetSubject(file.ReadString(section, kSubject, QString()));
    // A missing date takes the load's time, so a section without DATETIME gives a record dated
    // now; AnswerTime falls back the same way.
    DateTime = file.ReadFloat(section, kDateTime, now);
    Size = file.ReadInteger(section, kSize, 0);
    AnswerTime = file.ReadFloat(section, kAnswerTime, now);
    Code = file.ReadInteger(section, kCode, 0);
    VirtualDeleted = file.ReadBool(section, kVirtualDeleted, false);
    NoChallenge = NoChallengeReasonFromWord(file.ReadString(section, kNoChallenge, QString()));
    QuarantineFile = file.ReadString(section, kQuarantineFile, QString()).trimmed();
    ImapFolder = file.ReadString(section, kImapFolder, QString());
    // The UID keys are read only when a folder is stored, so UID keys in a section without
    // IMAPFOLDER load as 0.
    ImapUid = ImapFolder.isEmpty() ? 0 : ReadUid(file, section, kImapUid);
    ImapUidValidity = ImapFolder.isEmpty() ? 0 : ReadUid(file, section, kImapUidValidity);
    ImapMessageId = ImapFolder.isEmpty() ? QString() : file.ReadString(section, kImapMessageId, QString());
}

void TDeletedMailRecord::SaveToIni(TCustomIniFile& file, int index) const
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
    // A record with reason None writes no NOCHALLENGE key, and loading a missing key gives None
    // again, so the value survives a save and a load.
    if (NoChallenge != TNoChallengeReason::None)
        file.WriteString(section, kNoChallenge, NoChallengeReasonWord(NoChallenge));
    if (!QuarantineFile.isEmpty())
        file.WriteString(section, kQuarantineFile, QuarantineFile);
    if (!ImapFolder.isEmpty()) {
        file.WriteString(section, kImapFolder, ImapFolder);
        // The UIDs are written as decimal text so that their full 32-bit range reads back through
        // ReadUid.
        file.WriteString(section, kImapUid, QString::number(ImapUid));
        file.WriteString(section, kImapUidValidity, QString::number(ImapUidValidity));
        if (!ImapMessageId.isEmpty())
            file.WriteString(section, kImapMessageId, ImapMessageId);
    }
}

int TDeletedMailLog::AddEntry(const QString& fromAddress, const QString& fromName, bool virtualDeleted,
                              int code, int size, TDateTime dateTime, const QString& subject,
                              const QString& toAddress, TNoChallengeReason noChallenge)
{
    // AnswerTime keeps the clock reading from the constructor, while DateTime is replaced by the
    // given date. Add takes ownership and returns the new record's position.
    auto record = std::make_unique<TDeletedMailRecord>();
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

// The list tells of every record that enters or leaves it, however it is changed, so the index cannot miss
// one. While the index is not built (before the first look-up, during a load) nothing needs doing.
void TDeletedMailLog::Entered(TListRecord& item)
{
    if (const auto* record = dynamic_cast<const TDeletedMailRecord*>(&item); record && m_indexBuilt)
        m_index.Insert(*record);
}

void TDeletedMailLog::Leaving(TListRecord& item)
{
    if (const auto* record = dynamic_cast<const TDeletedMailRecord*>(&item); record && m_indexBuilt)
        m_index.Remove(*record);
}

const TMessageIndex<TDeletedMailRecord>& TDeletedMailLog::Index() const
{
    // The index is built from the whole list, with room reserved for Count() records. After that,
    // Entered and Leaving keep it current, so this loop runs once per load. The index and its flag
    // are mutable so that a const look-up can build them.
    if (!m_indexBuilt) {
        m_index.Clear();
        m_index.Reserve(std::size_t(Count()));
        for (int i = 0; i < Count(); ++i)
            m_index.Insert(Items(i));
        m_indexBuilt = true;
    }
    return m_index;
}

bool TDeletedMailLog::Contains(const TMessageIdentity& identity) const
{
    return Index().Find(identity) != nullptr;
}

int TDeletedMailLog::FindEntry(const QString& fromAddress, const QString& fromName, const QString& subject,
                               const QString& toAddress) const
{
    const TMessageIdentity identity(fromAddress, fromName, subject, toAddress);
    // The index settles a miss without a scan. On a hit, the loop finds the position, because the
    // index yields a record, not its number. With equal records, the lowest position is returned.
    if (!Contains(identity))
        return -1;
    for (int i = 0; i < Count(); ++i) // the first of the equal records
        if (identity.Matches(Items(i)))
            return i;
    return -1;
}

bool TDeletedMailLog::RemoveSender(const QString& address)
{
    const QString wanted = TrimBlanks(address);
    if (!Index().HasSender(wanted))
        return false; // the check asks for every admitted sender: most have no record
    bool removed = false;
    // The loop walks from the back so that Delete(i) never shifts a record still to be visited;
    // each deletion reaches the index through Leaving.
    for (int i = Count() - 1; i >= 0; --i) {
        if (Same(Items(i).FromAddress(), wanted)) {
            Delete(i);
            removed = true;
        }
    }
    return removed;
}

bool TDeletedMailLog::RemoveDomain(const QString& domain)
{
    const QString wanted = TrimBlanks(domain);
    bool removed = false;
    // No index check comes first here: every record is compared, back to front, for the same
    // reason as in RemoveSender.
    for (int i = Count() - 1; i >= 0; --i) {
        if (Same(DomainOf(Items(i).FromAddress()), wanted)) {
            Delete(i);
            removed = true;
        }
    }
    return removed;
}

void TDeletedMailLog::LoadFromIni(TCustomIniFile& file)
{
    Clear();
    // The index is built once, sized for the whole log, at the first look-up after the load.
    m_indexBuilt = false;
    m_index.Clear();
    // Until the last section is read the list is partial: a save then would erase the records not yet read.
    SetLoadComplete(false);
    const QString prefix = SectionPrefix();
    const TDateTime now = Now();
    const QStringList sections = GetSectionsWithPrefix(file, prefix);
    for (const QString& section : sections) {
        // Only the date is read first, so a stale section is skipped without building a record.
        // Example: now 45000.9 and date 44969.0 differ by 31.9, which truncates to 31 and is
        // dropped; date 44969.95 gives 30.95, which truncates to 30 and is kept. Because of fabs,
        // a date 31 days ahead is dropped as well.
        const TDateTime date = file.ReadFloat(section, kDateTime, now);
        if (std::trunc(std::fabs(now - date)) >= kMaxLogAgeDays)
            continue;
        auto record = std::make_unique<TDeletedMailRecord>(now);
        // Read from the section as the file names it, also when its number is written otherwise ("_03").
        ReadNumberedSection(file, prefix, section, [&](TCustomIniFile& source, int index) {
            record->LoadFromIni(source, index, now);
        });
        // The index is not built during a load, so Entered does nothing here; the first look-up
        // builds the index from the complete list.
        Add(std::move(record));
    }
    // This line is not reached when a read raises, so the list then stays marked partial.
    SetLoadComplete(true);
}
