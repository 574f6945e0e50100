// A platform for the shell tests: an autostart folder the test chooses, a connection state it sets, and a
// record of every page or link handed to the desktop instead of opening a browser or mail program.
#pragma once

#include "platform/LinuxPlatform.h"
#include "platform/Platform.h"

#include <QDir>
#include <QList>
#include <QUrl>

class TFakePlatform final : public TPlatform
{
public:
    QString autostartFolder;
    bool connected = true;
    bool openSucceeds = true;
    mutable QList<QUrl> opened;

    QString HomeFolder() const override { return QDir::homePath(); }
    const TForeignMailStores& ForeignMailStores() const override { return m_stores; }
    bool IsInternetConnected() const override { return connected; }
    bool OpenUrl(const QUrl& url) const override
    {
        opened << url;
        return openSucceeds;
    }
    QString AutostartFolder() const override { return autostartFolder; }

private:
    TLinuxForeignMailStores m_stores;
};

// Installs the fake for the lifetime of the guard.
class TPlatformReplacement
{
public:
    explicit TPlatformReplacement(TPlatform& platform) { SetPlatform(&platform); }
    ~TPlatformReplacement() { SetPlatform(nullptr); }
    TPlatformReplacement(const TPlatformReplacement&) = delete;
    TPlatformReplacement& operator=(const TPlatformReplacement&) = delete;
};
