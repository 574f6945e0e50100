#include "engine/uMessageIdentity.h"

#include "storage/uclassListCommon.h"

#include <QChar>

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
std::size_t FoldedHash(const QString& text)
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

} // namespace

TCaselessText::TCaselessText(const QString& text) : m_text(text), m_hash(FoldedHash(text)) {}

bool TCaselessText::operator==(const TCaselessText& other) const
{
    return m_hash == other.m_hash && m_text.compare(other.m_text, Qt::CaseInsensitive) == 0;
}

TMessageIdentity::TMessageIdentity(const QString& fromAddress, const QString& fromName,
                                   const QString& subject, const QString& toAddress)
    : m_fromAddress(TrimBlanks(fromAddress)), m_fromName(TrimBlanks(fromName)),
      m_subject(TrimBlanks(subject)), m_toAddress(TrimBlanks(toAddress))
{
    std::size_t hash = kFnvOffset;
    for (const TCaselessText* part : {&m_fromAddress, &m_fromName, &m_subject, &m_toAddress})
        hash = (hash ^ part->Hash()) * kFnvPrime;
    m_hash = hash;
}

bool TMessageIdentity::operator==(const TMessageIdentity& other) const
{
    return m_hash == other.m_hash && m_fromAddress == other.m_fromAddress && m_fromName == other.m_fromName &&
           m_subject == other.m_subject && m_toAddress == other.m_toAddress;
}
