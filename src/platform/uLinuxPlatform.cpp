/*
 * Stands in for the foreign mail stores on Linux: the Outlook, address book and Eudora readers do
 * nothing and pass nothing to their sinks, the folder queries return empty values, and the home
 * folder is Qt's home path.
 */
#include "platform/uLinuxPlatform.h"

#include <QDir>

void TLinuxForeignMailStores::ReadOutlook(bool, const TAddressPairSink&, const TAddressPairSink&) const {}

void TLinuxForeignMailStores::ReadWindowsAddressBook(const TAddressPairSink&) const {}

QString TLinuxForeignMailStores::OutlookExpressStoreFolder() const
{
    return {};
}

QString TLinuxForeignMailStores::EudoraDataFolder() const
{
    return {};
}

void TLinuxForeignMailStores::ReadEudoraMailFolders(const TAddressListSink&) const {}

QStringList TLinuxForeignMailStores::EudoraRegisteredDataFolders() const
{
    return {};
}

QString TLinuxPlatform::HomeFolder() const
{
    return QDir::homePath();
}
