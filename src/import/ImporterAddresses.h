// The address/name pairs one importer (Eudora, Netscape) gathers before the collected list takes them over,
// and the address-list split those importers apply to "From" and "To" texts.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Splits a free-form address list at every "," outside a double-quoted name: within each part a running count
// of double quotes is kept, and a comma splits unless exactly one quote has been seen. Parts are trimmed;
// empty parts are left out.
QStringList SplitAddressList(const QString& text);

class TImporterAddresses
{
public:
    // Quotes are removed from the name, which is trimmed ("*" counts as no name); the address is lower-cased
    // and kept only when valid. A known address only gets its blank name filled in.
    void Add(const QString& address, const QString& name);
    // Every part of the list, split into name and address by the rules of the "From" header, is added. Of a
    // text that was cut short the last part is left out: it may be a cut address that still looks valid.
    void AddAddressList(const QString& text, bool cutShort = false);

    int Count() const { return int(m_addresses.size()); }
    const QString& Address(int index) const { return m_addresses.at(index); }
    const QString& Name(int index) const { return m_names.at(index); }

private:
    QStringList m_addresses;
    QStringList m_names;
    QHash<QString, int> m_indexOf; // keeps a file of many addresses from costing quadratic time
};
