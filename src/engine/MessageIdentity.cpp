#include "engine/MessageIdentity.h"

#include "storage/RecordList.h"

#include <QChar>

#include <algorithm>
#include <initializer_list>

namespace {

constexpr std::size_t kFnvOffset = 14695981039346656037ull;
constexpr std::size_t kFnvPrime = 1099511628211ull;

// FNV-1a over whole code points.
std::size_t Mix(std::size_t hash, char32_t value)
{
    return (hash ^ value) * kFnvPrime;
}

// Hashes the case-folded code points of the text. The toolkit's case-insensitive comparison folds each code
// point with the same simple folding and compares the results position by position, so texts it calls equal
// hash alike. A high surrogate is hashed only when no low surrogate completes it: the pair is hashed as the
// folded code point they form, whatever the folding does to the high half.
std::size_t FoldedHash(QStringView text)
{
    std::size_t hash = kFnvOffset;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) { // ASCII folds to itself but for the capitals: most texts, without a table look-up
            hash = Mix(hash, unit >= u'A' && unit <= u'Z' ? char32_t(unit + 32) : char32_t(unit));
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode()))
            continue; // hashed with its low half
        char32_t point = unit;
        if (QChar::isLowSurrogate(unit) && i > 0 && QChar::isHighSurrogate(text[i - 1].unicode()))
            point = QChar::surrogateToUcs4(text[i - 1], text[i]);
        hash = Mix(hash, QChar::toCaseFolded(point));
    }
    return hash;
}

// The text without the blanks and control characters at its ends, as TrimBlanks cuts them.
QStringView Trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

std::size_t Combine(std::initializer_list<std::size_t> parts)
{
    std::size_t hash = kFnvOffset;
    for (const std::size_t part : parts)
        hash = (hash ^ part) * kFnvPrime;
    return hash;
}

bool SameCaseless(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The bits of the hash spread over the whole word before it picks a slot: FNV leaves the high bits of short
// texts poor.
std::size_t Spread(std::size_t hash)
{
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

constexpr std::size_t kFewestSlots = 16;

} // namespace

std::size_t CaselessHash(QStringView text)
{
    return FoldedHash(text);
}

std::size_t IdentityHash(QStringView fromAddress, QStringView fromName, QStringView subject,
                         QStringView toAddress)
{
    return Combine({FoldedHash(Trimmed(fromAddress)), FoldedHash(Trimmed(fromName)),
                    FoldedHash(Trimmed(subject)), FoldedHash(Trimmed(toAddress))});
}

TCaselessText::TCaselessText(const QString& text) : m_text(text), m_hash(FoldedHash(text)) {}

bool TCaselessText::operator==(const TCaselessText& other) const
{
    return m_hash == other.m_hash && m_text.compare(other.m_text, Qt::CaseInsensitive) == 0;
}

TMessageIdentity::TMessageIdentity(const QString& fromAddress, const QString& fromName,
                                   const QString& subject, const QString& toAddress)
    : m_fromAddress(TrimBlanks(fromAddress)), m_fromName(TrimBlanks(fromName)),
      m_subject(TrimBlanks(subject)), m_toAddress(TrimBlanks(toAddress)),
      m_hash(Combine({m_fromAddress.Hash(), m_fromName.Hash(), m_subject.Hash(), m_toAddress.Hash()}))
{
}

bool TMessageIdentity::operator==(const TMessageIdentity& other) const
{
    return m_hash == other.m_hash && m_fromAddress == other.m_fromAddress && m_fromName == other.m_fromName &&
           m_subject == other.m_subject && m_toAddress == other.m_toAddress;
}

bool TMessageIdentity::Matches(QStringView fromAddress, QStringView fromName, QStringView subject,
                               QStringView toAddress) const
{
    return SameCaseless(m_fromAddress.Text(), Trimmed(fromAddress)) &&
           SameCaseless(m_fromName.Text(), Trimmed(fromName)) &&
           SameCaseless(m_subject.Text(), Trimmed(subject)) &&
           SameCaseless(m_toAddress.Text(), Trimmed(toAddress));
}

// The tag keeps bits of both halves of the hash and is never kEmpty.
std::uint32_t TRecordTable::TagOf(std::size_t hash)
{
    const auto tag = std::uint32_t(hash ^ (hash >> 32));
    return tag == kEmpty ? 1 : tag;
}

std::size_t TRecordTable::Home(std::uint32_t tag) const
{
    return Spread(tag) % m_tags.size();
}

void TRecordTable::Insert(std::size_t hash, const void* record)
{
    if ((m_count + 1) * 20 > m_tags.size() * 17)
        Rehash(std::max(kFewestSlots, (m_count + 1) * 3 / 2));
    Place(TagOf(hash), record);
    ++m_count;
}

void TRecordTable::Place(std::uint32_t tag, const void* record)
{
    std::size_t i = Home(tag);
    while (m_tags[i] != kEmpty)
        i = Next(i);
    m_tags[i] = tag;
    m_records[i] = record;
}

void TRecordTable::Remove(std::size_t hash, const void* record)
{
    if (m_count == 0)
        return;
    for (std::size_t i = Home(TagOf(hash)); m_tags[i] != kEmpty; i = Next(i)) {
        if (m_records[i] == record) {
            EmptySlot(i);
            return;
        }
    }
    for (std::size_t i = 0; i < m_tags.size(); ++i) { // put in under another hash
        if (m_tags[i] != kEmpty && m_records[i] == record) {
            EmptySlot(i);
            return;
        }
    }
}

// Empties the slot and moves back the records after it whose probe passed it, so that no look-up stops
// early at the gap (deletion without tombstones).
void TRecordTable::EmptySlot(std::size_t slot)
{
    --m_count;
    const std::size_t size = m_tags.size();
    const auto distance = [size](std::size_t from, std::size_t to) { return (to + size - from) % size; };
    std::size_t gap = slot;
    for (std::size_t i = Next(gap); m_tags[i] != kEmpty; i = Next(i)) {
        if (distance(Home(m_tags[i]), i) >= distance(gap, i)) {
            m_tags[gap] = m_tags[i];
            m_records[gap] = m_records[i];
            gap = i;
        }
    }
    m_tags[gap] = kEmpty;
    m_records[gap] = nullptr;
}

void TRecordTable::Clear()
{
    m_tags = std::vector<std::uint32_t>(); // gives the memory back
    m_records = std::vector<const void*>();
    m_count = 0;
}

void TRecordTable::Reserve(std::size_t count)
{
    // A quarter more slots than records: a few more records then still fit without a rehash.
    const std::size_t capacity = std::max(kFewestSlots, count + count / 4 + 1);
    if (capacity > m_tags.size())
        Rehash(capacity);
}

void TRecordTable::Rehash(std::size_t capacity)
{
    std::vector<std::uint32_t> oldTags(capacity, kEmpty);
    std::vector<const void*> oldRecords(capacity, nullptr);
    oldTags.swap(m_tags);
    oldRecords.swap(m_records);
    for (std::size_t i = 0; i < oldTags.size(); ++i)
        if (oldTags[i] != kEmpty)
            Place(oldTags[i], oldRecords[i]);
}
