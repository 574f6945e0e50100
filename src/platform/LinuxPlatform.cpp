/*
 * Gives the Linux answers to the platform interface. Every foreign-store reader here returns
 * without calling its sink, and every folder query returns empty, so those import sources add
 * nothing. The network check asks QNetworkInformation for reachability and falls back to scanning
 * the interfaces when no backend loads or it reports Unknown. URLs go to QDesktopServices, and the
 * autostart folder lies below the generic config location.
 */
#include "platform/LinuxPlatform.h"

#include <QDesktopServices>
#include <QDir>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QStandardPaths>

#include <algorithm>

// The parameters are unnamed because they are unused: neither sink is ever called.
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

namespace {

// Whether some interface other than loopback is up, running and holds an address: the best answer when no
// reachability backend is available (NetworkManager absent, containers, minimal sessions).
bool AnyInterfaceConnected()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& interface) {
        const auto flags = interface.flags();
        // All four conditions must hold. An interface that is up and running but has no address
        // entries does not count.
        return !flags.testFlag(QNetworkInterface::IsLoopBack) && flags.testFlag(QNetworkInterface::IsUp) &&
               flags.testFlag(QNetworkInterface::IsRunning) && !interface.addressEntries().isEmpty();
    });
}

// The reachability backend, loaded on the first question only (loading it talks to the system bus).
QNetworkInformation* ReachabilityBackend()
{
    // The lambda runs once, on the first call. When no backend loads, null is cached and loading
    // is not tried again.
    static QNetworkInformation* const backend = [] {
        return QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)
                   ? QNetworkInformation::instance()
                   : nullptr;
    }();
    return backend;
}

} // namespace

bool TLinuxPlatform::IsInternetConnected() const
{
    if (const QNetworkInformation* backend = ReachabilityBackend()) {
        const auto reachability = backend->reachability();
        // Unknown falls through to the interface scan. Online and Site count as connected, while
        // Local and Disconnected do not.
        if (reachability != QNetworkInformation::Reachability::Unknown)
            return reachability == QNetworkInformation::Reachability::Online ||
                   reachability == QNetworkInformation::Reachability::Site;
    }
    return AnyInterfaceConnected();
}

bool TLinuxPlatform::OpenUrl(const QUrl& url) const
{
    return QDesktopServices::openUrl(url);
}

QString TLinuxPlatform::AutostartFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}
