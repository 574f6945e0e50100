// How the duplicate rules know a message again: by sender address, sender name, subject and recipient, each
// trimmed and compared ignoring case. The item list, the deleted-mail log and the selection of removed log
// entries all look messages up through hashes of this identity, so a look-up costs the same at any size.
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

// The hash of the text ignoring case: equal whenever QString::compare with Qt::CaseInsensitive says equal.
std::size_t CaselessHash(QStringView text);

// The hash of an identity: the four texts trimmed of blanks and control characters, hashed ignoring case.
std::size_t IdentityHash(QStringView fromAddress, QStringView fromName, QStringView subject,
                         QStringView toAddress);

// A text compared ignoring case, exactly as QString::compare with Qt::CaseInsensitive does, with a hash that
// is equal whenever that comparison says equal.
class TCaselessText
{
public:
    TCaselessText() = default;
    explicit TCaselessText(const QString& text);

    const QString& Text() const { return m_text; }
    std::size_t Hash() const { return m_hash; }
    bool operator==(const TCaselessText& other) const;

private:
    QString m_text;
    std::size_t m_hash = 0;
};

class TMessageIdentity
{
public:
    // The texts are trimmed of blanks and control characters; stored forms (already trimmed) stay as they
    // are.
    TMessageIdentity(const QString& fromAddress, const QString& fromName, const QString& subject,
                     const QString& toAddress);

    const TCaselessText& FromAddress() const { return m_fromAddress; }
    std::size_t Hash() const { return m_hash; }
    bool operator==(const TMessageIdentity& other) const;
    // Whether a record with these texts is the same message (its texts trimmed, then compared ignoring
    // case), without building its identity.
    bool Matches(QStringView fromAddress, QStringView fromName, QStringView subject,
                 QStringView toAddress) const;
    template <class Record> bool Matches(const Record& record) const
    {
        return Matches(record.FromAddress(), record.FromName(), record.Subject(), record.ToAddress());
    }

private:
    TCaselessText m_fromAddress;
    TCaselessText m_fromName;
    TCaselessText m_subject;
    TCaselessText m_toAddress;
    std::size_t m_hash;
};

inline std::size_t qHash(const TCaselessText& text, std::size_t seed = 0) noexcept
{
    return text.Hash() ^ seed;
}

inline std::size_t qHash(const TMessageIdentity& identity, std::size_t seed = 0) noexcept
{
    return identity.Hash() ^ seed;
}

// Records by a 64-bit hash, several records per hash allowed: the table keeps each record's address and a
// 32-bit tag of its hash only (12 bytes a slot, no copied text), and a look-up confirms every candidate with
// the caller's comparison, so that records of equal hash and other texts never pass for each other. Open
// addressing with linear probing over the tags alone, at most 85% full: a log of a hundred thousand records
// costs one and a half megabytes per table.
class TRecordTable
{
public:
    void Insert(std::size_t hash, const void* record);
    // Takes the record out (by its address; nothing when it is not in). A record whose texts changed since it
    // was put in is still found, by a walk over the whole table.
    void Remove(std::size_t hash, const void* record);
    void Clear();
    // Room for `count` records without growing again.
    void Reserve(std::size_t count);
    std::size_t Count() const { return m_count; }

    // The first record of the hash that `matches` accepts, nullptr when none does.
    template <class Match> const void* Find(std::size_t hash, Match&& matches) const
    {
        if (m_count == 0)
            return nullptr;
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t i = Home(tag); m_tags[i] != kEmpty; i = Next(i))
            if (m_tags[i] == tag && matches(m_records[i]))
                return m_records[i];
        return nullptr;
    }

private:
    static constexpr std::uint32_t kEmpty = 0;
    static std::uint32_t TagOf(std::size_t hash);
    std::size_t Home(std::uint32_t tag) const;
    std::size_t Next(std::size_t slot) const { return slot + 1 == m_tags.size() ? 0 : slot + 1; }
    void Rehash(std::size_t capacity);
    void Place(std::uint32_t tag, const void* record);
    void EmptySlot(std::size_t slot);

    std::vector<std::uint32_t> m_tags; // kEmpty for a free slot
    std::vector<const void*> m_records;
    std::size_t m_count = 0;
};

// A TRecordTable of one record type.
template <class Record> class TRecordIndex
{
public:
    void Insert(std::size_t hash, const Record& record) { m_table.Insert(hash, &record); }
    void Remove(std::size_t hash, const Record& record) { m_table.Remove(hash, &record); }
    void Clear() { m_table.Clear(); }
    void Reserve(std::size_t count) { m_table.Reserve(count); }

    template <class Match> const Record* Find(std::size_t hash, Match&& matches) const
    {
        return static_cast<const Record*>(m_table.Find(
            hash, [&](const void* record) { return matches(*static_cast<const Record*>(record)); }));
    }

private:
    TRecordTable m_table;
};

// The identity index and the sender index of a list of records that have FromAddress, FromName, Subject
// and ToAddress: "logged before?" and "any record of this sender?" at the same cost for a list of any length.
template <class Record> class TMessageIndex
{
public:
    void Insert(const Record& record)
    {
        m_identities.Insert(IdentityHashOf(record), record);
        m_senders.Insert(CaselessHash(record.FromAddress()), record);
    }
    void Remove(const Record& record)
    {
        m_identities.Remove(IdentityHashOf(record), record);
        m_senders.Remove(CaselessHash(record.FromAddress()), record);
    }
    void Clear()
    {
        m_identities.Clear();
        m_senders.Clear();
    }
    void Reserve(std::size_t count)
    {
        m_identities.Reserve(count);
        m_senders.Reserve(count);
    }

    // A record with this identity, nullptr when there is none.
    const Record* Find(const TMessageIdentity& identity) const
    {
        return m_identities.Find(identity.Hash(),
                                 [&](const Record& record) { return identity.Matches(record); });
    }
    // Whether a record's sender address equals `address` (given trimmed, as records store it) ignoring case.
    bool HasSender(const QString& address) const
    {
        return m_senders.Find(CaselessHash(address), [&](const Record& record) {
            return record.FromAddress().compare(address, Qt::CaseInsensitive) == 0;
        }) != nullptr;
    }

private:
    static std::size_t IdentityHashOf(const Record& record)
    {
        return IdentityHash(record.FromAddress(), record.FromName(), record.Subject(), record.ToAddress());
    }

    TRecordIndex<Record> m_identities;
    TRecordIndex<Record> m_senders;
};
