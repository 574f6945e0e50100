// The desktop facilities the program needs from the operating system, behind one small interface so that
// tests can hand in a fake. The program runs on the Linux implementation (uLinuxPlatform); further facilities
// (tray host) join this interface as they are built.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// One address/name pair delivered by a mail program's store.
using TAddressPairSink = std::function<void(const QString& address, const QString& name)>;
// One free-form address list ("From" or "To" text) delivered by a mail program's store.
using TAddressListSink = std::function<void(const QString& addressList)>;

// How the stores of other mail programs that only the Windows desktop offers hand over their addresses: the
// Windows Address Book library, the Outlook and Eudora automation servers, and the registry values that name
// the Outlook Express and Eudora folders. The address import asks for each of them in its collecting order;
// whatever the desktop does not have contributes nothing.
class TForeignMailStores
{
public:
    virtual ~TForeignMailStores() = default;

    // Outlook contacts go to addContact; with mail folders, senders and recipients go to addCleaned (their
    // values may carry quotes).
    virtual void ReadOutlook(bool includeMailFolders, const TAddressPairSink& addContact,
                             const TAddressPairSink& addCleaned) const = 0;
    virtual void ReadWindowsAddressBook(const TAddressPairSink& add) const = 0;
    // The folder of Outlook Express's .dbx files; empty when there is none.
    virtual QString OutlookExpressStoreFolder() const = 0;
    // Eudora's data folder as its automation server reports it; empty when Eudora cannot be reached.
    virtual QString EudoraDataFolder() const = 0;
    // The "From" and "To" texts of every message in Eudora's mail folders, through its automation server.
    virtual void ReadEudoraMailFolders(const TAddressListSink& addressList) const = 0;
    // Further Eudora data folders that the desktop's settings store names.
    virtual QStringList EudoraRegisteredDataFolders() const = 0;
};

class TPlatform
{
public:
    virtual ~TPlatform() = default;

    // The user's home folder. It stands where the Windows application-data folder stood: other mail programs
    // keep their profiles below it.
    virtual QString HomeFolder() const = 0;
    virtual const TForeignMailStores& ForeignMailStores() const = 0;

    // The desktop services below have defaults that stand for a desktop without them, so a fake only
    // overrides what its test is about.

    // Whether the machine is connected to a network. A platform that cannot tell says yes: the check then
    // fails on its own when there is no connection, instead of never being tried.
    virtual bool IsInternetConnected() const { return true; }
    // Hands a web page, a file page or a mailto link to the desktop's program for it; false when nothing
    // took it.
    virtual bool OpenUrl(const QUrl& url) const
    {
        Q_UNUSED(url);
        return false;
    }
    // The folder whose desktop entries the session starts at login; empty when there is none.
    virtual QString AutostartFolder() const { return {}; }
};

// The platform the program runs on. Tests may replace it for their own duration.
TPlatform& Platform();
// Installs a replacement (not owned); nullptr restores the built-in one.
void SetPlatform(TPlatform* platform);
