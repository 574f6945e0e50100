#include "engine/uApprovedAddressIndex.h"

#include "storage/uclassEnabledAddresses.h"
#include "storage/uclassListCommon.h"

TApprovedAddressIndex::TApprovedAddressIndex(const TEnabledAddresses& addresses)
{
    m_keys.reserve(addresses.Count());
    for (int i = 0; i < addresses.Count(); ++i)
        m_keys.insert(Key(addresses.Items(i).Address()));
}

bool TApprovedAddressIndex::Contains(const QString& address) const
{
    return m_keys.contains(Key(address));
}

void TApprovedAddressIndex::Insert(const QString& address)
{
    m_keys.insert(Key(address));
}

QString TApprovedAddressIndex::Key(const QString& address)
{
    // Case folding is what a case-insensitive comparison of two strings applies to each of them.
    return TrimBlanks(address).toCaseFolded();
}
