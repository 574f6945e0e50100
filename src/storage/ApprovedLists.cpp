/*
 * Keeps the approved sender addresses, the approved domains and the keywords, each sorted
 * case-insensitively in the locale's order and stored in INI sections. Addresses and domains are
 * normalised on entry. The address list also counts its records per case-folded key, so Contains,
 * and the common "not approved" answer of IndexOf, need no pass over the list. Entered, Leaving
 * and AddressChanged keep those counts in step as records join, leave or change address. Adding an
 * address also clears that sender's traces. Keywords match as case-insensitive substrings of a
 * subject.
 */
#include "storage/ApprovedLists.h"

#include "storage/SecretIniFile.h"

#include <algorithm>
#include <utility>

namespace {

// Order of the lists: the locale's order, ignoring case.
int CompareIgnoringCase(const QString& a, const QString& b)
{
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
}

// Trimmed, lower-cased, and one leading "@" dropped unless it is the whole text.
QString NormalisedAddressOrDomain(const QString& value)
{
    // For example, " @Example.ORG " becomes "example.org", while a lone "@" stays "@".
    QString text = TrimBlanks(value).toLower();
    if (text.size() > 1 && text.startsWith(QLatin1Char('@')))
        text.remove(0, 1);
    return text;
}

const QString kValueKey = QStringLiteral("VALUE");
const QString kNameKey = QStringLiteral("NAME");

} // namespace

// ---- TApprovedAddress ----

TApprovedAddress::TApprovedAddress(const QString& address, const QString& name)
{
    SetAddress(address);
    SetName(name);
}

TApprovedAddress::TApprovedAddress(TCustomIniFile& file, int index)
{
    LoadFromIni(file, index);
}

QString TApprovedAddress::SectionName(int index) const
{
    return QLatin1String(kSectionPrefix) + QString::number(index);
}

void TApprovedAddress::Assign(const TListRecord& source)
{
    if (const auto* other = dynamic_cast<const TApprovedAddress*>(&source)) {
        SetAddress(other->m_address);
        SetName(other->m_name);
    }
}

void TApprovedAddress::LoadFromIni(TCustomIniFile& file, int index)
{
    const QString section = SectionName(index);
    SetAddress(file.ReadString(section, kValueKey, QString()));
    SetName(file.ReadString(section, kNameKey, QString()));
}

void TApprovedAddress::SaveToIni(TCustomIniFile& file, int index) const
{
    const QString section = SectionName(index);
    file.WriteString(section, kValueKey, m_address);
    file.WriteString(section, kNameKey, m_name);
}

void TApprovedAddress::SetAddress(const QString& value)
{
    // std::exchange hands back the old address, so the owning list can move one count from the old
    // key to the new one. A record in no list (owner null) just changes.
    const QString previous = std::exchange(m_address, NormalisedAddressOrDomain(value));
    if (m_owner.list)
        m_owner.list->AddressChanged(previous, m_address);
}

void TApprovedAddress::SetName(const QString& value)
{
    m_name = TrimBlanks(value);
}

bool TApprovedAddress::Matches(const QString& address) const
{
    // m_address is already trimmed and lower-cased, so only the argument needs trimming, and the
    // comparison ignores case on both sides.
    return m_address.compare(TrimBlanks(address), Qt::CaseInsensitive) == 0;
}

QString TApprovedAddress::DisplayText() const
{
    if (TrimBlanks(m_name).isEmpty())
        return m_address;
    return QStringLiteral("%1 (%2)").arg(m_address, m_name);
}

// ---- TApprovedAddresses ----

TApprovedAddresses::TApprovedAddresses(ISenderTraces* traces, TErrorNotice notice)
    : m_traces(traces), m_notice(std::move(notice))
{
}

QString TApprovedAddresses::Key(const QString& address)
{
    // Case folding is what a case-insensitive comparison of two strings applies to each of them.
    return TrimBlanks(address).toCaseFolded();
}

void TApprovedAddresses::CountKey(const QString& address, int change)
{
    const QString key = Key(address);
    // A missing key reads as 0. The key is dropped once its count falls to zero, so m_keys holds
    // only keys that some record in the list still has. For example, "A@x" and "a@x" share one key
    // with count 2.
    const int count = m_keys.value(key) + change;
    if (count > 0)
        m_keys.insert(key, count);
    else
        m_keys.remove(key);
}

void TApprovedAddresses::Entered(TListRecord& item)
{
    auto& record = static_cast<TApprovedAddress&>(item);
    // Setting the owner makes later SetAddress calls on this record report to this list, so its
    // key count follows the change.
    record.m_owner.list = this;
    CountKey(record.Address(), +1);
}

void TApprovedAddresses::Leaving(TListRecord& item)
{
    auto& record = static_cast<TApprovedAddress&>(item);
    record.m_owner.list = nullptr;
    CountKey(record.Address(), -1);
}

void TApprovedAddresses::AddressChanged(const QString& from, const QString& to)
{
    CountKey(from, -1);
    CountKey(to, +1);
}

bool TApprovedAddresses::Contains(const QString& address) const
{
    return m_keys.contains(Key(address));
}

int TApprovedAddresses::IndexOf(const QString& address) const
{
    if (!Contains(address))
        return -1; // the common answer for a sender, without a pass over the list
    for (int i = 0; i < Count(); ++i) {
        if (Items(i).Matches(address))
            return i;
    }
    return -1;
}

TApprovedAddress* TApprovedAddresses::Find(const QString& address) const
{
    const int index = IndexOf(address);
    return index >= 0 ? &Items(index) : nullptr;
}

void TApprovedAddresses::AddCopy(const TApprovedAddress& record)
{
    Add(std::make_unique<TApprovedAddress>(record.Address(), record.Name()));
}

bool TApprovedAddresses::Add(std::unique_ptr<TApprovedAddress>& record, int& index, bool showMessage)
{
    // The address is read here, before record may be moved into the list below.
    const QString address = record->Address();
    // Approving a sender clears its traces even when it was approved already.
    if (m_traces)
        m_traces->RemoveSenderTraces(address);

    index = IndexOf(address);
    if (index < 0) {
        // Inserts before the first entry that sorts at or after the new address, keeping the order
        // without a full sort. For example, with b and d listed, c goes in at index 1.
        for (int i = 0; i < Count(); ++i) {
            if (CompareIgnoringCase(Items(i).Address(), address) >= 0) {
                Insert(i, std::move(record));
                index = i;
                return true;
            }
        }
        // No entry sorts after it, so the record is appended, and the index is found again after
        // sorting.
        index = TTypedRecordList::Add(std::move(record));
        Sort();
        index = IndexOf(address);
        return true;
    }

    // Already approved: the stored record keeps its address and takes the new name only if it had
    // none. record stays with the caller.
    TApprovedAddress& present = Items(index);
    if (TrimBlanks(present.Name()).isEmpty())
        present.SetName(record->Name());
    if (showMessage && m_notice)
        m_notice(QStringLiteral("The address '%1' is already on the list.").arg(address));
    Sort();
    index = IndexOf(address);
    return false;
}

void TApprovedAddresses::Sort()
{
    auto& items = RawItems();
    // stable_sort keeps entries that compare equal in their present order.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return CompareIgnoringCase(static_cast<const TApprovedAddress&>(*a).Address(),
                                   static_cast<const TApprovedAddress&>(*b).Address()) < 0;
    });
}

// ---- TApprovedDomain ----

TApprovedDomain::TApprovedDomain(const QString& value)
{
    SetValue(value);
}

TApprovedDomain::TApprovedDomain(TCustomIniFile& file, int index)
{
    LoadFromIni(file, index);
}

QString TApprovedDomain::SectionName(int index) const
{
    return QLatin1String(kSectionPrefix) + QString::number(index);
}

void TApprovedDomain::Assign(const TListRecord& source)
{
    if (const auto* other = dynamic_cast<const TApprovedDomain*>(&source))
        SetValue(other->m_value);
}

void TApprovedDomain::LoadFromIni(TCustomIniFile& file, int index)
{
    SetValue(file.ReadString(SectionName(index), kValueKey, QString()));
}

void TApprovedDomain::SaveToIni(TCustomIniFile& file, int index) const
{
    file.WriteString(SectionName(index), kValueKey, m_value);
}

void TApprovedDomain::SetValue(const QString& value)
{
    m_value = NormalisedAddressOrDomain(value);
}

bool TApprovedDomain::Matches(const QString& address) const
{
    const QString trimmed = TrimBlanks(address);
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    const QString domain = at >= 0 ? trimmed.mid(at + 1) : QString();
    return domain.compare(m_value, Qt::CaseInsensitive) == 0;
}

QString TApprovedDomain::DisplayText() const
{
    // The stored value has no '@'; it is put back for display only.
    return m_value.isEmpty() ? QString() : QLatin1Char('@') + m_value;
}

// ---- TApprovedDomains ----

TApprovedDomains::TApprovedDomains(TErrorNotice notice) : m_notice(std::move(notice)) {}

int TApprovedDomains::IndexOf(const TApprovedDomain& domain) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Items(i).Value().compare(domain.Value(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int TApprovedDomains::IndexOfAddress(const QString& address) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Items(i).Matches(address))
            return i;
    }
    return -1;
}

TApprovedDomain* TApprovedDomains::FindByAddress(const QString& address) const
{
    const int index = IndexOfAddress(address);
    return index >= 0 ? &Items(index) : nullptr;
}

bool TApprovedDomains::Add(std::unique_ptr<TApprovedDomain>& record, int& index, bool showMessage)
{
    // Unlike addresses, a duplicate domain changes nothing and is not re-sorted. index points at
    // the existing entry, and record stays with the caller.
    index = IndexOf(*record);
    if (index >= 0) {
        if (showMessage && m_notice)
            m_notice(QStringLiteral("The domain '@%1' is already on the list.").arg(record->Value()));
        return false;
    }
    for (int i = 0; i < Count(); ++i) {
        if (CompareIgnoringCase(Items(i).Value(), record->Value()) >= 0) {
            Insert(i, std::move(record));
            index = i;
            return true;
        }
    }
    // Every entry sorts before it, so appending keeps the order without a Sort.
    index = TTypedRecordList::Add(std::move(record));
    return true;
}

// ---- TKeywords ----

int TKeywords::SortedPosition(const QString& word) const
{
    // lower_bound needs m_words sorted by this same comparison, which AddWord keeps by inserting
    // at the position returned here.
    const auto place =
        std::lower_bound(m_words.cbegin(), m_words.cend(), word,
                         [](const QString& a, const QString& b) { return CompareIgnoringCase(a, b) < 0; });
    return int(place - m_words.cbegin());
}

bool TKeywords::AddWord(const QString& word)
{
    // The duplicate check ignores case over every word, so "Spam" is refused while "SPAM" is
    // listed.
    if (ExistsOther(-1, word))
        return false;
    m_words.insert(SortedPosition(word), word);
    return true;
}

bool TKeywords::ExistsOther(int index, const QString& word) const
{
    for (int i = 0; i < Count(); ++i) {
        if (i != index && m_words[i].compare(word, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool TKeywords::Matches(const QString& subject) const
{
    // Both sides are upper-cased, so the keyword "FREE" matches the subject "free offer". Empty
    // words are skipped because every subject would contain them.
    const QString upperSubject = subject.toUpper();
    for (const QString& word : m_words) {
        if (!word.isEmpty() && upperSubject.contains(word.toUpper()))
            return true;
    }
    return false;
}

void TKeywords::LoadFromIni(TCustomIniFile& file)
{
    m_words.clear();
    const QString section = QLatin1String(kSection);
    // Words come in the key order ReadSection returns, trimmed, with blank ones skipped. A word
    // already present in another case stops the load with EDuplicateKeyword, leaving the words
    // read so far in m_words.
    for (const QString& key : file.ReadSection(section)) {
        const QString word = TrimBlanks(file.ReadString(section, key, QString()));
        if (word.isEmpty())
            continue;
        if (!AddWord(word))
            throw EDuplicateKeyword(QStringLiteral("The keyword '%1' is stored twice.").arg(word));
    }
}

void TKeywords::SaveToIni(TCustomIniFile& file) const
{
    const QString section = QLatin1String(kSection);
    // Erasing first removes keys beyond the current count, so a shorter list leaves no stale
    // words. The keys are renumbered from LINE_0 upward.
    if (file.SectionExists(section))
        file.EraseSection(section);
    for (int i = 0; i < Count(); ++i)
        file.WriteString(section, QStringLiteral("LINE_") + QString::number(i), TrimBlanks(m_words[i]));
}
