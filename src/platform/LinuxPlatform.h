// The platform on Linux desktops.
#pragma once

#include "platform/Platform.h"

// On Linux there is no Windows Address Book, no Outlook or Eudora automation server and no registry naming
// their folders: each of these stores contributes nothing. Their file formats (.dbx folder files, Eudora
// nickname files) are still read by the import wherever it is given such a file.
class TLinuxForeignMailStores final : public TForeignMailStores
{
public:
    void ReadOutlook(bool includeMailFolders, const TAddressPairSink& addContact,
                     const TAddressPairSink& addCleaned) const override;
    void ReadWindowsAddressBook(const TAddressPairSink& add) const override;
    QString OutlookExpressStoreFolder() const override;
    QString EudoraDataFolder() const override;
    void ReadEudoraMailFolders(const TAddressListSink& addressList) const override;
    QStringList EudoraRegisteredDataFolders() const override;
};

class TLinuxPlatform final : public TPlatform
{
public:
    QString HomeFolder() const override;
    const TForeignMailStores& ForeignMailStores() const override { return m_foreignMailStores; }
    // QNetworkInformation's reachability when a backend loads; else whether some non-loopback interface is
    // up, running and has an address.
    bool IsInternetConnected() const override;
    bool OpenUrl(const QUrl& url) const override;
    // $XDG_CONFIG_HOME/autostart (normally ~/.config/autostart).
    QString AutostartFolder() const override;

private:
    TLinuxForeignMailStores m_foreignMailStores;
};
