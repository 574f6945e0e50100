// How the duplicate rules know a message again: by sender address, sender name, subject and recipient, each
// trimmed and compared ignoring case. The item list, the deleted-mail log and the selection of removed log
// entries all look messages up through hashes of this identity, so a look-up costs the same at any size.
#pragma once

#include <QString>

#include <cstddef>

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
