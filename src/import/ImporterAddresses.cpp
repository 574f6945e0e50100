/*
 * Collects one importer's address/name pairs into two parallel lists, with a hash from the
 * lower-cased address to its position, so each address is stored once in the order it was first
 * seen. SplitAddressList cuts a raw header text into parts. AddAddressList splits each part into
 * address and name and passes it on to Add, which cleans the name and merges duplicates.
 */
#include "import/ImporterAddresses.h"

#include "protocols/MessageHeaders.h"

namespace {

// Removes every double and single quote anywhere in the name, not only at its ends. For example,
// "'Doe'" becomes Doe, and a lone * becomes an empty name.
QString CleanImportedName(QString name)
{
    name.remove(QLatin1Char('"')).remove(QLatin1Char('\''));
    name = name.trimmed();
    return name == QLatin1String("*") ? QString() : name;
}

} // namespace

QStringList SplitAddressList(const QString& text)
{
    QStringList parts;
    QString part;
    int quotes = 0;
    const auto finishPart = [&] {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
        part.clear();
        quotes = 0;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char(',') && quotes != 1) {
            finishPart();
            continue;
        }
        if (c == QLatin1Char('"'))
            ++quotes;
        part.append(c);
    }
    // The text after the last comma is still pending here; without this call it would be lost.
    finishPart();
    return parts;
}

void TImporterAddresses::Add(const QString& address, const QString& name)
{
    const QString lowered = address.toLower();
    if (!IsValidAddress(lowered))
        return;
    const QString cleanName = CleanImportedName(name);
    const auto known = m_indexOf.constFind(lowered);
    if (known != m_indexOf.cend()) {
        QString& storedName = m_names[*known];
        if (storedName.trimmed().isEmpty())
            storedName = cleanName;
        return;
    }
    // The position is recorded before appending, so it equals the new entry's index in both lists.
    m_indexOf.insert(lowered, int(m_addresses.size()));
    m_addresses.append(lowered);
    m_names.append(cleanName);
}

void TImporterAddresses::AddAddressList(const QString& text, bool cutShort)
{
    QStringList parts = SplitAddressList(text);
    if (cutShort && !parts.isEmpty())
        parts.removeLast();
    for (const QString& part : std::as_const(parts)) {
        const TAddressItem item = SplitAddress(part);
        Add(item.Address, item.Name);
    }
}
