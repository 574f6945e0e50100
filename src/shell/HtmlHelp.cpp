/*
 * Finds and opens the HTML help: HelpFolder takes the test override, then "help" beside the
 * executable, then the installed share folder, and HelpPagePath maps a topic key to
 * topic_<key>.html or index.html in it. ShowHelp opens the page through the platform layer and
 * falls back to an error dialog. InstallHelpKey binds F1 to ShowHelp, asking the topic function
 * each time the key fires.
 */
#include "shell/HtmlHelp.h"

#include "platform/Platform.h"
#include "shell/MessageDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QRegularExpression>
#include <QShortcut>
#include <QUrl>
#include <QWidget>

namespace {

QString& FolderOverride()
{
    static QString folder;
    return folder;
}

// A key names a file, so only letters, digits and "_" are taken; anything else opens the contents.
bool IsTopicKey(const QString& key)
{
    // Compiled once; the anchors let "3_1" match while "../x" or "a b" fail, so a key cannot reach
    // outside the help folder.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+$"));
    return pattern.match(key).hasMatch();
}

} // namespace

void SetHelpFolder(const QString& folder)
{
    FolderOverride() = folder;
}

QString HelpFolder()
{
    if (!FolderOverride().isEmpty())
        return FolderOverride();
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString beside = programFolder + QStringLiteral("/help");
    if (QFileInfo(beside).isDir())
        return beside;
    // An installed program: <prefix>/bin/siftgate with the pages in <prefix>/share/sift-gate/help.
    const QString installed =
        QDir::cleanPath(programFolder + QStringLiteral("/../" SIFTGATE_SHARE_SUBDIR "/help"));
    // With neither folder present the path beside the executable is still returned, so ShowHelp's
    // isFile check fails and the error dialog appears.
    return QFileInfo(installed).isDir() ? installed : beside;
}

QString HelpPagePath(const QString& topicKey)
{
    const QString page =
        IsTopicKey(topicKey) ? QStringLiteral("topic_%1.html").arg(topicKey) : QStringLiteral("index.html");
    return HelpFolder() + QLatin1Char('/') + page;
}

void ShowHelp(const QString& topicKey)
{
    const QString page = HelpPagePath(topicKey);
    if (QFileInfo(page).isFile() && Platform().OpenUrl(QUrl::fromLocalFile(page)))
        return;
    qWarning("Sift-Gate: cannot show the help page %s", qUtf8Printable(page));
    ShowMessageDialog(QStringLiteral("It is not possible to view HTML-based Help files.\n\n"
                                     "The help pages were not found, or no web browser is set up to open "
                                     "them."),
                      TMsgDlgType::Error, mbOK);
}

void InstallHelpKey(QWidget* window, std::function<QString()> topicKey)
{
    // A window shortcut fires wherever the focus is inside the window, and the key goes no further.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window,
                     [topicKey = std::move(topicKey)] { ShowHelp(topicKey ? topicKey() : QString()); });
}
