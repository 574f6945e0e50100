#include "engine/ControlCodes.h"

#include "engine/TextRules.h"
#include "storage/RecordList.h"
#include "storage/SecretIniFile.h"

#include <QRandomGenerator>

#include <cmath>

namespace {

// Plain character arrays, not QString objects: the tag may be computed during static initialisation.
constexpr char kPadString[] = "Q7HMTW4PXN";
// The image of each character of "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; copies of the program recognise each
// other's challenges only while they share this table and the pad string.
constexpr char kTagSubstitution[] = "DP3N5UVLOXGW81Q9CS7EB420RYZTFKMA6IJH";

int TagAlphabetIndex(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'Z')
        return 10 + c.unicode() - u'A';
    if (c >= u'a' && c <= u'z') // only ASCII letters count, so the identifier does not depend on the locale
        return 10 + c.unicode() - u'a';
    return -1;
}
constexpr int kTagIdLength = 10;

bool IsValidCode(int code)
{
    return code == kRejectedAddressMark || (code >= 100000 && code <= 999999);
}

struct EntryText
{
    QString address;
    QString code;
    QString date;
};

// "address|code|date": the code and the date never hold a "|", but an address may ("a|b@x.org" is a valid
// address), so the two fields are taken from the end.
EntryText SplitEntryText(const QString& text)
{
    const qsizetype last = text.lastIndexOf(QLatin1Char('|'));
    if (last < 0)
        return {text, {}, {}};
    const qsizetype middle = last > 0 ? text.lastIndexOf(QLatin1Char('|'), last - 1) : -1;
    if (middle < 0)
        return {text.left(last), text.mid(last + 1), {}};
    return {text.left(middle), text.mid(middle + 1, last - middle - 1), text.mid(last + 1)};
}

TDateTime ParseEntryDate(const QString& text)
{
    const std::optional<TDateTime> date = TextToDays(text);
    if (!date || !std::isfinite(*date)) // "nan" would never expire: its sender would stay known for good
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return *date;
}

bool IsExpired(TDateTime issued, TDateTime now)
{
    return std::trunc(std::fabs(now - issued)) >= kMaxCodeAgeDays;
}

} // namespace

int NewSecurityCode()
{
    // A secure generator: a code must not be computable from the moment the challenge was sent.
    return int(QRandomGenerator::system()->bounded(100000, 999999));
}

TControlCode::TControlCode() : m_code(NewSecurityCode()), m_dateTime(Now()) {}

void TControlCode::CopyFrom(const TControlCode& other)
{
    SetAddress(other.m_address);
    // Not through the setter: it would move an older date to now, and a copied store would never expire.
    m_dateTime = other.m_dateTime;
    m_code = other.m_code;
}

void TControlCode::SetAddress(const QString& address)
{
    m_address = TrimLower(address);
}

void TControlCode::SetCode(int code)
{
    if (!IsValidCode(code))
        throw EInvalidSecurityCode(QStringLiteral("Invalid security code (%1)").arg(code));
    m_code = code;
}

void TControlCode::SetDateTime(TDateTime value)
{
    m_dateTime = value > m_dateTime ? value : Now();
}

QString TControlCode::ToText() const
{
    return m_address + QLatin1Char('|') + QString::number(m_code) + QLatin1Char('|') +
           QString::number(m_dateTime, 'g', 15);
}

std::unique_ptr<TControlCode> TControlCode::FromText(const QString& text)
{
    const EntryText parts = SplitEntryText(text);
    auto entry = std::make_unique<TControlCode>();
    entry->SetAddress(parts.address);
    entry->SetCode(StrToInt(parts.code));
    entry->m_dateTime = ParseEntryDate(parts.date);
    return entry;
}

int TControlCodes::IndexOf(const QString& address) const
{
    const QString wanted = TrimBlanks(address);
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Address().compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int TControlCodes::FindCode(const QString& address) const
{
    const int index = IndexOf(address);
    return index < 0 ? 0 : m_items[std::size_t(index)]->Code();
}

TControlCode& TControlCodes::IssueCode(const QString& address, bool* created)
{
    const int index = IndexOf(address);
    if (created)
        *created = index < 0;
    if (index >= 0) {
        TControlCode& entry = *m_items[std::size_t(index)];
        entry.SetDateTime(Now());
        return entry;
    }
    auto entry = std::make_unique<TControlCode>();
    entry->SetAddress(address);
    m_items.push_back(std::move(entry));
    return *m_items.back();
}

void TControlCodes::RejectAddress(const QString& address)
{
    TControlCode& entry = IssueCode(address);
    entry.SetDateTime(Now());
    entry.SetCode(kRejectedAddressMark);
}

bool TControlCodes::RemoveCode(const QString& address)
{
    const int index = IndexOf(address);
    if (index < 0)
        return false;
    m_items.erase(m_items.begin() + index);
    return true;
}

void TControlCodes::Assign(const TControlCodes& other)
{
    Clear();
    m_loadComplete = other.m_loadComplete; // a copy of a partly read store is partial too
    for (const auto& item : other.m_items) {
        auto copy = std::make_unique<TControlCode>();
        copy->CopyFrom(*item);
        m_items.push_back(std::move(copy));
    }
}

void TControlCodes::LoadFromValues(const QStringList& values)
{
    Clear();
    m_loadComplete = false; // until the last entry is read, a save would erase the entries not yet read
    const TDateTime now = Now();
    for (const QString& value : values) {
        // The age is judged first: an expired entry is dropped whatever else it holds.
        if (!IsExpired(ParseEntryDate(SplitEntryText(value).date), now))
            m_items.push_back(TControlCode::FromText(value));
    }
    m_loadComplete = true;
}

QStringList TControlCodes::IniLines() const
{
    QStringList lines{QStringLiteral("[GENERATEDCODES]")};
    for (std::size_t i = 0; i < m_items.size(); ++i)
        lines.append(QStringLiteral("DATA_%1=%2").arg(i).arg(m_items[i]->ToText()));
    return lines;
}

QString SubjectTagId(const QString& address)
{
    QString id = QString::fromLatin1(kPadString);
    const qsizetype length = qMin<qsizetype>(kTagIdLength, address.size());
    for (qsizetype i = 0; i < length; ++i) {
        const int index = TagAlphabetIndex(address.at(i));
        if (index >= 0)
            id[i] = QLatin1Char(kTagSubstitution[index]);
    }
    return id;
}

QString SubjectTag(const QString& address)
{
    return QStringLiteral("  - [Sift-Gate ID:%1]").arg(SubjectTagId(address));
}

void TControlCodes::LoadFromIni(TSecretIniFile& file)
{
    // A file that cannot be read leaves the store partial: a later save must not replace the file that is
    // still there (and may be readable again by then) with an empty list.
    m_loadComplete = false;
    QStringList values;
    for (const QString& line : file.ReadSectionValues(QStringLiteral("GENERATEDCODES"))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        values.append(equals < 0 ? QString() : line.mid(equals + 1));
    }
    LoadFromValues(values);
}

void TControlCodes::SaveToIni(TSecretIniFile& file) const
{
    if (!m_loadComplete)
        throw EIncompleteList(QStringLiteral("The control codes were not all read; not saved."));
    // The codes file holds nothing else: the section is the whole content.
    file.SetStrings(IniLines());
}
