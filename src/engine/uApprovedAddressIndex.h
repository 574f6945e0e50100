// A hash of the approved addresses for the length of one account's check. The list itself is searched from
// the front, which for a large list costs more than fetching the message; during a check nothing but the
// check itself changes the list (the windows that edit it hold the scheduler off), so a snapshot that the
// check keeps up to date answers the same.
#pragma once

#include <QSet>
#include <QString>

class TEnabledAddresses;

class TApprovedAddressIndex
{
public:
    explicit TApprovedAddressIndex(const TEnabledAddresses& addresses);

    // The same answer as TEnabledAddresses::Contains: blanks around the address and letter case do not count.
    bool Contains(const QString& address) const;
    void Insert(const QString& address);

private:
    static QString Key(const QString& address);

    QSet<QString> m_keys;
};
