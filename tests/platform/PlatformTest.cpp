#include "platform/uLinuxPlatform.h"
#include "platform/uPlatform.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class TFakePlatform final : public TPlatform
{
public:
    explicit TFakePlatform(QString home) : m_home(std::move(home)) {}
    QString HomeFolder() const override { return m_home; }
    const TForeignMailStores& ForeignMailStores() const override { return m_stores; }

private:
    QString m_home;
    TLinuxForeignMailStores m_stores;
};

} // namespace

TEST(LinuxPlatform, ForeignMailStoresContributeNothing)
{
    const TLinuxPlatform platform;
    const TForeignMailStores& stores = platform.ForeignMailStores();
    int delivered = 0;
    const TAddressPairSink pair = [&](const QString&, const QString&) { ++delivered; };
    stores.ReadOutlook(true, pair, pair);
    stores.ReadWindowsAddressBook(pair);
    stores.ReadEudoraMailFolders([&](const QString&) { ++delivered; });
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(stores.OutlookExpressStoreFolder().isEmpty());
    EXPECT_TRUE(stores.EudoraDataFolder().isEmpty());
    EXPECT_TRUE(stores.EudoraRegisteredDataFolders().isEmpty());
}

TEST(LinuxPlatform, HomeFolderIsAnExistingAbsoluteFolder)
{
    const QString home = TLinuxPlatform().HomeFolder();
    EXPECT_TRUE(QDir::isAbsolutePath(home));
    EXPECT_TRUE(QDir(home).exists());
}

TEST(Platform, ReplacementIsUsedUntilRestored)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString builtInHome = Platform().HomeFolder();
    TFakePlatform fake(folder.path());
    SetPlatform(&fake);
    EXPECT_EQ(Platform().HomeFolder(), folder.path());
    SetPlatform(nullptr);
    EXPECT_EQ(Platform().HomeFolder(), builtInHome);
    EXPECT_NE(builtInHome, folder.path());
}
