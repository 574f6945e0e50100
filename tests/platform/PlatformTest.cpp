#include "platform/Platform.h"
#include "platform/LinuxPlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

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

// Sets (or, given nothing, removes) an environment variable for the test's duration and puts the old value
// back.
class TEnvironmentValue
{
public:
    TEnvironmentValue(const char* name, const std::optional<QString>& value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~TEnvironmentValue()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace

// The import looks for other mail programs' profiles below the home folder: it must be the user's $HOME of
// the moment, not a folder fixed when the program started.
TEST(LinuxPlatform, HomeFolderIsTheUsersHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const TEnvironmentValue variable("HOME", home.path());
    EXPECT_EQ(QDir(TLinuxPlatform().HomeFolder()).canonicalPath(), QDir(home.path()).canonicalPath());
}

// Starting at login writes a desktop entry where the session looks for them: $XDG_CONFIG_HOME/autostart,
// or ~/.config/autostart when that variable is not set.
TEST(LinuxPlatform, AutostartFolderFollowsTheDesktopsConfigFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        const TEnvironmentValue config("XDG_CONFIG_HOME", folder.path());
        EXPECT_EQ(TLinuxPlatform().AutostartFolder(), folder.path() + QStringLiteral("/autostart"));
    }
    const TEnvironmentValue home("HOME", folder.path());
    const TEnvironmentValue unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(TLinuxPlatform().AutostartFolder(), folder.path() + QStringLiteral("/.config/autostart"));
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
