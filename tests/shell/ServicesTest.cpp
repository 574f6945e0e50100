// The tray program's services: the message dialog (shown for real on the offscreen platform), the autostart
// entry, mail links, help pages and F1, the connection test and the pictures.
#include "FakePlatform.h"
#include "shell/AutoRun.h"
#include "shell/Connectivity.h"
#include "shell/HtmlHelp.h"
#include "shell/MessageDialogs.h"
#include "shell/SchedulerState.h"
#include "shell/TrayPictures.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Shows the real dialog through ShowMessageDialog; as soon as it is the active modal window, act() gets it
// and is expected to close it. A dialog still open 5 s later fails the test instead of hanging it.
int RunDialog(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
              const std::function<void(QDialog&)>& act, const QString& helpTopic = QString())
{
    // ShowMessageDialog blocks in the dialog's own event loop until the dialog closes, so the test
    // can only reach the dialog from a timer that fires inside that loop. Polling every 10 ms
    // covers the gap between the call and the moment the window is built and shown.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Before the dialog exists there is no active modal widget and the cast gives null. A
        // widget that exists but is not yet visible is skipped as well, so act() never works on a
        // half-built window.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopping before act() makes act() run exactly once per dialog. Act() may leave the
        // dialog open for a while, as the Ctrl+C and Help tests do before they press Escape.
        poll.stop();
        act(*dialog);
        // The guard timer is a child of the dialog, so it is destroyed along with the dialog. The
        // QPointer turns null if the dialog is deleted first, so the lambda never touches a freed
        // widget. done(-1) ends the modal loop so that ShowMessageDialog can return.
        QTimer::singleShot(5000, dialog, [open = QPointer<QDialog>(dialog)] {
            if (open && open->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                open->done(-1);
            }
        });
    });
    poll.start();
    // The timer and its connection must be in place before this call, because nothing after it
    // runs until the dialog has closed; the returned int is the result the dialog ended with.
    return ShowMessageDialog(text, type, buttons, helpTopic);
}

// findChildren returns buttons in object-tree order, not screen order; sorting by x gives the
// visual left-to-right order that the caption lists are written in.
QList<QPushButton*> ButtonsLeftToRight(const QDialog& dialog)
{
    QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](const QPushButton* a, const QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

// Keys go to the focused child, as a real key press would, so Return and Escape reach the default
// and cancel handling the same way; the dialog itself is the fallback when nothing has focus.
QWidget* KeyTarget(QDialog& dialog)
{
    return dialog.focusWidget() ? dialog.focusWidget() : &dialog;
}

// One row per type and button combination; captions keep their "&" mnemonic markers because
// QPushButton::text() returns them that way.
struct TDialogCase
{
    const char* name = "";
    TMsgDlgType type{};
    TMsgDlgButtons buttons{};
    QString caption{};
    QStringList buttonCaptions{}; // left to right
    QString defaultCaption{};
    int onReturn = 0; // the default button's result
    // The result the dialog returns when Escape is pressed.
    int onEscape = 0;
};

// The "warning with Yes, Cancel" and "OK and Cancel" rows give the flags in the opposite order
// (mbCancel first), yet expect the same left-to-right captions, so the flag order never changes
// the layout.
const QList<TDialogCase> kUsedDialogs{
    {.name = "error with OK",
     .type = TMsgDlgType::Error,
     .buttons = mbOK,
     .caption = "Error",
     .buttonCaptions = {"OK"},
     .defaultCaption = "OK",
     .onReturn = mrOk,
     .onEscape = mrOk},
    {.name = "warning with OK",
     .type = TMsgDlgType::Warning,
     .buttons = mbOK,
     .caption = "Warning",
     .buttonCaptions = {"OK"},
     .defaultCaption = "OK",
     .onReturn = mrOk,
     .onEscape = mrOk},
    {.name = "information with OK",
     .type = TMsgDlgType::Information,
     .buttons = mbOK,
     .caption = "Information",
     .buttonCaptions = {"OK"},
     .defaultCaption = "OK",
     .onReturn = mrOk,
     .onEscape = mrOk},
    {.name = "confirmation with Yes, Cancel",
     .type = TMsgDlgType::Confirmation,
     .buttons = mbYes | mbCancel,
     .caption = "Confirm",
     .buttonCaptions = {"&Yes", "Cancel"},
     .defaultCaption = "&Yes",
     .onReturn = mrYes,
     .onEscape = mrCancel},
    {.name = "warning with Yes, Cancel",
     .type = TMsgDlgType::Warning,
     .buttons = mbCancel | mbYes,
     .caption = "Warning",
     .buttonCaptions = {"&Yes", "Cancel"},
     .defaultCaption = "&Yes",
     .onReturn = mrYes,
     .onEscape = mrCancel},
    {.name = "confirmation with Yes, No",
     .type = TMsgDlgType::Confirmation,
     .buttons = mbYes | mbNo,
     .caption = "Confirm",
     .buttonCaptions = {"&Yes", "&No"},
     .defaultCaption = "&Yes",
     .onReturn = mrYes,
     .onEscape = mrNo},
    {.name = "OK and Cancel",
     .type = TMsgDlgType::Custom,
     .buttons = mbCancel | mbOK,
     .caption = "Message",
     .buttonCaptions = {"OK", "Cancel"},
     .defaultCaption = "OK",
     .onReturn = mrOk,
     .onEscape = mrCancel},
};

} // namespace

// Each row opens three fresh dialogs and closes them by Return, by Escape and by the close box,
// checking the layout only on the first.
TEST(MessageDialog, ReturnEscapeAndCloseBoxOfEveryCombinationInUse)
{
    for (const TDialogCase& c : kUsedDialogs) {
        SCOPED_TRACE(c.name);
        const int onReturn = RunDialog("Some text", c.type, c.buttons, [&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), c.caption);
            const QList<QPushButton*> buttons = ButtonsLeftToRight(dialog);
            QStringList captions, defaults;
            for (const QPushButton* button : buttons) {
                captions << button->text();
                if (button->isDefault())
                    defaults << button->text();
                // Every button must have the first button's width, and no button may be narrower
                // than its own size hint, so the widest caption sets the width for all of them.
                EXPECT_EQ(button->width(), buttons.first()->width()) << "buttons share one width";
                EXPECT_GE(button->width(), button->sizeHint().width());
            }
            EXPECT_EQ(captions, c.buttonCaptions);
            // Exactly one button is the default: the list must hold the one expected caption and
            // nothing else.
            EXPECT_EQ(defaults, QStringList{c.defaultCaption});
            QTest::keyClick(KeyTarget(dialog), Qt::Key_Return);
        });
        EXPECT_EQ(onReturn, c.onReturn);
        const int onEscape = RunDialog("Some text", c.type, c.buttons, [](QDialog& dialog) {
            QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
        });
        EXPECT_EQ(onEscape, c.onEscape);
        const int onCloseBox =
            RunDialog("Some text", c.type, c.buttons, [](QDialog& dialog) { dialog.close(); });
        // The close box gives mrCancel in every row, even where Escape answers mrOk (the single-OK
        // dialogs) or mrNo (Yes/No).
        EXPECT_EQ(onCloseBox, mrCancel);
    }
}

// Escape prefers Cancel, then No, then OK, and falls back to the close box's mrCancel. For
// example, mbNo | mbOK has no Cancel, so Escape gives mrNo, while OK is the default. mrNone means
// no button is the default, as for Abort with Ignore or the To-All buttons with Help.
TEST(MessageDialog, DefaultAndEscapeButtonsFollowTheirPreferenceOrder)
{
    const QList<std::tuple<TMsgDlgButtons, int, int>> cases{
        // buttons, default result, Escape result
        {mbOK | mbCancel, mrOk, mrCancel},
        {mbYes | mbNo | mbCancel, mrYes, mrCancel},
        {mbNo | mbOK, mrOk, mrNo},
        {mbRetry | mbAbort, mrRetry, mrCancel}, // no Cancel, No or OK: Escape answers like the close box
        {mbAbort | mbIgnore, mrNone, mrCancel},
        {mbYesToAll | mbNoToAll | mbHelp, mrNone, mrCancel},
    };
    for (const auto& [buttons, defaultResult, escapeResult] : cases) {
        SCOPED_TRACE(buttons);
        EXPECT_EQ(DefaultButtonResult(buttons), defaultResult);
        EXPECT_EQ(EscapeButtonResult(buttons), escapeResult);
    }
}

// Eleven captions but only ten results: the loop runs results.size() times, so Help, the last
// button, is never clicked here; clicking it keeps the dialog open, as a later test shows.
TEST(MessageDialog, AllElevenButtonsAppearInTheirFixedOrderWithTheirResults)
{
    const TMsgDlgButtons all = mbHelp | mbYesToAll | mbNoToAll | mbAll | mbIgnore | mbRetry | mbAbort |
                               mbCancel | mbOK | mbNo | mbYes;
    const QStringList order{"&Yes",    "&No",  "OK",         "Cancel",      "&Abort", "&Retry",
                            "&Ignore", "&All", "N&o to All", "Yes to &All", "&Help"};
    const QList<int> results{mrYes,   mrNo,     mrOk,  mrCancel,  mrAbort,
                             mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll};
    for (int index = 0; index < results.size(); ++index) {
        // A new dialog is opened for each index, because clicking any of these ten buttons closes
        // the dialog with that button's result.
        const int result = RunDialog("All buttons", TMsgDlgType::Custom, all, [&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Message");
            const QList<QPushButton*> buttons = ButtonsLeftToRight(dialog);
            QStringList captions;
            for (const QPushButton* button : buttons)
                captions << button->text();
            EXPECT_EQ(captions, order);
            buttons[index]->click();
        });
        EXPECT_EQ(result, results[index]) << order[index].toStdString();
    }
}

// The copied text frames the caption, the message and the button row with dashed lines. Each
// button appears without its "&" and is followed by three spaces, e.g. "&Yes" and "Cancel" become
// "Yes   Cancel   ".
TEST(MessageDialog, CtrlCCopiesTheDialogAsTextAndKeepsItOpen)
{
    const QString question = "Do you really want to delete the list?";
    QString copied;
    bool stayedOpen = false;
    const int result = RunDialog(question, TMsgDlgType::Confirmation, mbYes | mbCancel, [&](QDialog& dialog) {
        // Clearing first means the later text can only have come from the Ctrl+C, not from an
        // earlier clipboard content.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(KeyTarget(dialog), Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        stayedOpen = dialog.isVisible();
        QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
    });
    const QString dashes = "---------------------------\n";
    EXPECT_EQ(copied,
              dashes + "Confirm\n" + dashes + question + "\n" + dashes + "Yes   Cancel   \n" + dashes);
    // MessageDialogText builds the same text without showing a window, so both paths must agree
    // character for character.
    EXPECT_EQ(copied, MessageDialogText(question, TMsgDlgType::Confirmation, mbYes | mbCancel));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, mrCancel);
}

TEST(MessageDialog, LongTextWrapsAtHalfTheScreenWidth)
{
    // 400 copies of "word " with the last blank trimmed give one 1999-character paragraph, far
    // wider than any screen if it were left unwrapped.
    const QString text = QString("word ").repeated(400).trimmed();
    int dialogWidth = 0;
    RunDialog(text, TMsgDlgType::Information, mbOK, [&](QDialog& dialog) {
        dialogWidth = dialog.width();
        dialog.accept();
    });
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    // The dialog must end up between half the available screen width minus 50 px and three
    // quarters of it, which only holds if the text wraps near half the screen.
    EXPECT_GT(dialogWidth, screenWidth / 2 - 50);
    EXPECT_LT(dialogWidth, screenWidth * 3 / 4);
}

TEST(MessageDialog, ResponderAnswersInsteadOfTheWindowAndErrorsReachTheLog)
{
    // qInstallMessageHandler takes a plain function pointer, so the handler lambda cannot capture
    // anything; the static list is how it hands messages back to the test.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg)
                warnings << message;
        });
    QList<std::tuple<QString, TMsgDlgType, TMsgDlgButtons>> asked;
    // While a responder is set, ShowMessageDialog returns the responder's answer and shows no
    // window; here every question is answered mrYes, even a plain OK error.
    SetMessageDialogResponder([&](const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
        asked.append({text, type, buttons});
        return mrYes;
    });
    EXPECT_EQ(ShowMessageDialog("Cannot save the file.", TMsgDlgType::Error, mbOK), mrYes);
    EXPECT_EQ(ShowMessageDialog("Remove it?", TMsgDlgType::Confirmation, mbYes | mbCancel), mrYes);
    SetMessageDialogResponder({});
    // Both the responder and the message handler are restored before the first ASSERT, so a
    // failing assertion cannot leave them installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0],
              std::make_tuple(QString("Cannot save the file."), TMsgDlgType::Error, TMsgDlgButtons(mbOK)));
    // Only the Error-type message is logged as a warning, exactly once; the Confirmation text
    // never reaches the log.
    EXPECT_EQ(warnings.filter("Cannot save the file.").size(), 1);
    EXPECT_TRUE(warnings.filter("Remove it?").isEmpty());
}

// Autostart, mail links and help talk to the desktop through the platform layer: the fake stands in for it.
class ServicesTest : public ::testing::Test
{
protected:
    // The autostart folder lies inside the temporary folder but is not created, so the code under
    // test must create it. The help folder likewise has no files until WriteHelpPage writes them.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_platform.autostartFolder = m_folder.filePath("config/autostart"); // not there yet
        SetHelpFolder(m_folder.filePath("help"));
    }
    void TearDown() override
    {
        // The help folder and the responder are set through free functions, so they outlive this
        // fixture; resetting them keeps one test from steering the next.
        SetHelpFolder({});
        SetMessageDialogResponder({});
    }

    // The autostart entry's fixed file name; SetAutoStart and SetAutoRun(kAutoRunName, ...) write
    // here, as the autostart tests read it back from this path.
    QString EntryPath() const { return m_platform.autostartFolder + "/Sift-Gate.desktop"; }
    // Creates the folder if needed and replaces the whole entry; the QFile closes at the end of
    // the scope, so the content is on disk before the next check reads it.
    void WriteEntry(const QByteArray& content)
    {
        ASSERT_TRUE(QDir().mkpath(m_platform.autostartFolder));
        QFile file(EntryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void WriteHelpPage(const QString& name)
    {
        ASSERT_TRUE(QDir().mkpath(m_folder.filePath("help")));
        QFile page(m_folder.filePath("help/" + name));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html></html>");
    }
    // Every dialog the code under test shows goes into m_dialogs (text, type, buttons) and is answered OK.
    void RecordDialogs()
    {
        SetMessageDialogResponder([this](const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
            m_dialogs.append({text, type, buttons});
            return mrOk;
        });
    }

    QTemporaryDir m_folder;
    TFakePlatform m_platform;
    // Members are built in declaration order, so m_platform exists before m_replacement is
    // constructed from it, and it is destroyed after it.
    TPlatformReplacement m_replacement{m_platform};
    QList<std::tuple<QString, TMsgDlgType, TMsgDlgButtons>> m_dialogs;
};

// One full cycle: turning autostart on writes a desktop entry with a quoted Exec of this program;
// turning it off deletes the file.
TEST_F(ServicesTest, AutoStartIsSetDetectedAndCleared)
{
    EXPECT_FALSE(IsAutoStartSet());
    ASSERT_TRUE(SetAutoStart(true)); // creates the autostart folder
    EXPECT_TRUE(IsAutoStartSet());
    // ReadAutoRun gives the path back without the quotes it was written with.
    EXPECT_EQ(ReadAutoRun(kAutoRunName), QCoreApplication::applicationFilePath());
    QFile file(EntryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    for (const char* line :
         {"Type=Application\n", "Name=Sift-Gate\n", "Icon=sift-gate\n", "X-GNOME-Autostart-enabled=true\n"})
        EXPECT_TRUE(entry.contains(line)) << line;
    EXPECT_TRUE(entry.contains("Exec=\"" + QCoreApplication::applicationFilePath() + "\"\n"));

    ASSERT_TRUE(SetAutoStart(false));
    EXPECT_FALSE(QFile::exists(EntryPath()));
    EXPECT_FALSE(IsAutoStartSet());
    // A second removal, when no file is left, still reports success.
    EXPECT_TRUE(RemoveAutoRun(kAutoRunName)) << "removing an absent entry is no failure";
}

// Autostart counts as on only if the entry names this very program and is not disabled. A path
// that differs only in letter case counts as another program, and Hidden=true makes the entry
// count as absent.
TEST_F(ServicesTest, AutoStartIsOffForAnotherCopyOrASkippedEntry)
{
    const QString self = QCoreApplication::applicationFilePath();
    ASSERT_TRUE(SetAutoRun(kAutoRunName, "/opt/other copy/siftgate"));
    EXPECT_TRUE(AutoRunExists(kAutoRunName));
    EXPECT_FALSE(IsAutoStartSet());
    ASSERT_TRUE(SetAutoRun(kAutoRunName, self.toUpper())); // another file on a case-sensitive file system
    EXPECT_FALSE(IsAutoStartSet());

    const QByteArray exec = "Exec=\"" + self.toUtf8() + "\"\n";
    WriteEntry("[Desktop Entry]\nType=Application\nName=Sift-Gate\n" + exec + "Hidden=true\n");
    EXPECT_FALSE(AutoRunExists(kAutoRunName));
    EXPECT_FALSE(IsAutoStartSet());
    // X-GNOME-Autostart-enabled=false turns autostart off even though Exec names this program.
    WriteEntry("[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(IsAutoStartSet());
    // Written by hand: unquoted, with blanks around "=", an argument, and Exec in another group too.
    WriteEntry("# comment\n[Desktop Entry]\nType=Application\nExec = " + self.toUtf8() +
               " --data-dir x\n[Desktop Action New]\nExec=/elsewhere\n");
    // Only the Exec of the [Desktop Entry] group is read; its program is the first word, the
    // arguments after it are ignored, and the Exec under [Desktop Action New] is disregarded.
    EXPECT_TRUE(IsAutoStartSet());
}

// Each path holds characters that desktop entries treat specially: blanks, quotes, "$", backticks,
// "%", a backslash, non-ASCII letters. Each must come back unchanged from ReadAutoRun.
TEST_F(ServicesTest, AutoStartEntryQuotesAnyProgramPath)
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    const QStringList paths{"/usr/bin/siftgate",
                            "/home/a b/Sift Gate/siftgate",
                            "/tmp/it's \"quoted\"/siftgate",
                            "/tmp/$HOME `x` 100%/siftgate",
                            "/tmp/back\\slash/siftgate",
                            "/tmp/Grüße/siftgate"};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(SetAutoRun(kAutoRunName, path));
        EXPECT_EQ(ReadAutoRun(kAutoRunName), path);
        // Without desktop-file-validate on the machine only the round trip is checked; when it is
        // present, each written file must also pass it, with 30 s allowed per run.
        if (validator.isEmpty())
            continue;
        QProcess validate;
        validate.start(validator, {EntryPath()});
        ASSERT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }
}

TEST_F(ServicesTest, AutoStartWithoutAnAutostartFolderIsOff)
{
    // With no autostart folder known, turning autostart on fails and the checks report it off and
    // unset.
    m_platform.autostartFolder.clear();
    EXPECT_FALSE(SetAutoStart(true));
    EXPECT_FALSE(IsAutoStartSet());
    EXPECT_TRUE(ReadAutoRun(kAutoRunName).isEmpty());
}

// Space becomes %20, not "+". "&", "?", "#", "=", ";", "+" and "%" are escaped in the query, and
// non-ASCII text is UTF-8 percent-encoded. Body lines are joined by CR LF, and Body is left out
// when the list is empty. For example, "Q&A? #1" becomes Q%26A%3F%20%231, while the address
// "first+tag@..." keeps its "+".
TEST_F(ServicesTest, MailtoEncodesSubjectAndBody)
{
    struct TCase
    {
        QString address, subject;
        QStringList body;
        QString link;
    };
    const QList<TCase> cases{
        {"ann@example.com", "Hello", {}, "mailto:ann@example.com?Subject=Hello"},
        {"", "Sift-Gate program", {}, "mailto:?Subject=Sift-Gate%20program"},
        {"ann@example.com",
         "Q&A? #1",
         {"a&b?c#d"},
         "mailto:ann@example.com?Subject=Q%26A%3F%20%231&Body=a%26b%3Fc%23d"},
        {"first+tag@example.com",
         "100% +1",
         {"x=1;y"},
         "mailto:first+tag@example.com?Subject=100%25%20%2B1&Body=x%3D1%3By"},
        {"ann@example.com",
         "Grüße €",
         {"Ünïcode"},
         "mailto:ann@example.com?Subject=Gr%C3%BC%C3%9Fe%20%E2%82%AC&Body=%C3%9Cn%C3%AFcode"},
        {"",
         "S",
         {"Dear Friend,", "", "", "Bye."},
         "mailto:?Subject=S&Body=Dear%20Friend%2C%0D%0A%0D%0A%0D%0ABye."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const QUrl url = MailtoUrl(c.address, c.subject, c.body);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.link);
        // What a mail program reads back is exactly what was given.
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue("Subject", QUrl::FullyDecoded), c.subject);
        if (!c.body.isEmpty()) {
            EXPECT_EQ(query.queryItemValue("Body", QUrl::FullyDecoded), c.body.join("\r\n"));
        }
    }
    // OpenMailto hands the built URL to the platform; the fake records it in opened instead of
    // starting a mail program.
    OpenMailto("ann@example.com", "Hello", {"Hi"});
    ASSERT_EQ(m_platform.opened.size(), 1);
    EXPECT_EQ(m_platform.opened[0].toString(QUrl::FullyEncoded),
              "mailto:ann@example.com?Subject=Hello&Body=Hi");
}

TEST_F(ServicesTest, WebPageAndConnectionGoThroughThePlatform)
{
    OpenWebPage("https://example.com/sift-gate");
    ASSERT_EQ(m_platform.opened.size(), 1);
    EXPECT_EQ(m_platform.opened[0], QUrl("https://example.com/sift-gate"));
    m_platform.connected = false;
    EXPECT_FALSE(IsInternetConnected());
    m_platform.connected = true;
    EXPECT_TRUE(IsInternetConnected());
}

// A topic key "2_3" maps to topic_2_3.html in the help folder, and an empty key maps to
// index.html. ShowHelp() with no key opens the contents page.
TEST_F(ServicesTest, HelpOpensTheTopicPageOrTheContents)
{
    WriteHelpPage("index.html");
    WriteHelpPage("topic_2_3.html");
    const QString help = m_folder.filePath("help");
    EXPECT_EQ(HelpPagePath("2_3"), help + "/topic_2_3.html");
    EXPECT_EQ(HelpPagePath(""), help + "/index.html");
    EXPECT_EQ(HelpPagePath("../../etc/passwd"), help + "/index.html") << "a key never leaves the folder";
    RecordDialogs();
    ShowHelp("2_3");
    ShowHelp();
    EXPECT_EQ(m_platform.opened, QList<QUrl>({QUrl::fromLocalFile(help + "/topic_2_3.html"),
                                              QUrl::fromLocalFile(help + "/index.html")}));
    // No error is shown when the pages exist and opening succeeds.
    EXPECT_TRUE(m_dialogs.isEmpty());
}

// The same error appears whether the page file is missing or the platform fails to open it.
TEST_F(ServicesTest, MissingHelpPageOrNoBrowserShowsTheError)
{
    const auto error =
        std::make_tuple(QString("It is not possible to view HTML-based Help files.\n\nThe help pages "
                                "were not found, or no web browser is set up to open them."),
                        TMsgDlgType::Error, TMsgDlgButtons(mbOK));
    RecordDialogs();
    // With no help files at all, not even index.html, nothing is handed to the platform.
    ShowHelp("3_1"); // no pages at all
    EXPECT_TRUE(m_platform.opened.isEmpty());
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_EQ(m_dialogs[0], error);

    WriteHelpPage("topic_3_1.html");
    m_platform.openSucceeds = false; // no browser takes the page
    ShowHelp("3_1");
    // The fake records the URL even while reporting failure, so opened shows the attempt was made
    // before the error appeared.
    EXPECT_EQ(m_platform.opened.size(), 1);
    ASSERT_EQ(m_dialogs.size(), 2);
    EXPECT_EQ(m_dialogs[1], error);
}

// The Help button opens the topic passed to RunDialog. Escape then gives mrOk, because OK is the
// only other button and Escape falls back to OK when there is no Cancel or No.
TEST_F(ServicesTest, HelpButtonOpensTheDialogsTopicAndKeepsItOpen)
{
    WriteHelpPage("topic_2_2.html");
    bool stayedOpen = false;
    const int result = RunDialog(
        "Test failed.", TMsgDlgType::Error, mbOK | mbHelp,
        [&](QDialog& dialog) {
            // Help comes last in the fixed button order, so it is the rightmost button.
            ButtonsLeftToRight(dialog).last()->click(); // "&Help"
            stayedOpen = dialog.isVisible();
            QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
        },
        "2_2");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(m_platform.opened,
              QList<QUrl>({QUrl::fromLocalFile(m_folder.filePath("help/topic_2_2.html"))}));
}

// The topic function is called at each F1 press, so changing topic between presses opens a
// different page.
TEST_F(ServicesTest, F1OpensTheWindowsCurrentTopicAndIsConsumed)
{
    WriteHelpPage("topic_2_1.html");
    WriteHelpPage("topic_2_4.html");
    QWidget window;
    auto* edit = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(edit);
    QString topic = "2_1";
    InstallHelpKey(&window, [&] { return topic; });
    int keysSeenByEdit = 0;
    // The filter returns false, so it only counts and never blocks an event itself; a count of 0
    // therefore means F1 never arrived at the edit as a key press.
    struct TCounter : QObject
    {
        int& count;
        explicit TCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress)
                ++count;
            return false;
        }
    } counter(keysSeenByEdit);
    edit->installEventFilter(&counter);
    // The window must be shown and active before the clicks, so the keys are delivered to it as
    // real input would be.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1);
    topic = "2_4"; // e.g. another page of the settings window came to the front
    QTest::keyClick(edit, Qt::Key_F1);
    const QString help = m_folder.filePath("help");
    EXPECT_EQ(m_platform.opened, QList<QUrl>({QUrl::fromLocalFile(help + "/topic_2_1.html"),
                                              QUrl::fromLocalFile(help + "/topic_2_4.html")}));
    EXPECT_EQ(keysSeenByEdit, 0);
}

TEST(LinuxPlatform, AutostartFolderFollowsTheXdgConfigHome)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // qgetenv gives a null array when the variable is unset, which tells "unset" apart from "set
    // to empty" when restoring.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    // The variable is restored right after the call and before the check, so a failing expectation
    // cannot leave it changed for later tests.
    const QString autostart = TLinuxPlatform().AutostartFolder();
    if (previous.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
    EXPECT_EQ(autostart, folder.path() + "/autostart");
}

namespace {

// Whether the picture holds visible pixels, and which colour dominates them.
bool HasVisiblePixels(const QImage& image)
{
    // Returns at the first pixel that is more than half opaque (alpha above 128); a fully
    // transparent or faint picture yields false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
    return false;
}

} // namespace

// Every tray state, the four animation frames and the application icon must render at exactly 16
// and 48 px with visible pixels. The 16 px images of the first four states must all differ.
TEST(TrayPictures, EveryPictureRendersAtTraySizesAndTheStatesDiffer)
{
    QList<std::pair<QString, QIcon>> icons{
        {"normal", TrayPicture(TTrayImage::Normal)},     {"inactive", TrayPicture(TTrayImage::Inactive)},
        {"error", TrayPicture(TTrayImage::Error)},       {"checking", TrayPicture(TTrayImage::Checking)},
        {"animated", TrayPicture(TTrayImage::Animated)}, {"application", ApplicationIcon()}};
    const QList<QIcon> frames = TrayAnimationFrames();
    ASSERT_EQ(frames.size(), 4);
    for (int i = 0; i < frames.size(); ++i)
        icons.append({QString("frame %1").arg(i + 1), frames[i]});
    QList<QImage> states;
    for (const auto& [name, icon] : icons) {
        for (const int size : {16, 48}) {
            SCOPED_TRACE(QString("%1 at %2 px").arg(name).arg(size).toStdString());
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            EXPECT_TRUE(HasVisiblePixels(image));
            // Each icon adds one 16 px image, so states holds normal, inactive, error and checking
            // in that order; states[a] therefore lines up with icons[a] in the failure message.
            if (size == 16 && states.size() < 4)
                states << image;
        }
    }
    for (int a = 0; a < states.size(); ++a)
        for (int b = a + 1; b < states.size(); ++b)
            EXPECT_NE(states[a], states[b])
                << icons[a].first.toStdString() << " / " << icons[b].first.toStdString();
    // The Animated tray picture must equal the first animation frame, compared at 32 px.
    EXPECT_EQ(TrayPicture(TTrayImage::Animated).pixmap(32).toImage(), frames.first().pixmap(32).toImage());
}

TEST(TrayPictures, SplashFillsItsWindowOnNavyAndTheLogoIsDrawn)
{
    const QImage splash = SplashPicture(QSize(474, 116)).toImage();
    ASSERT_EQ(splash.size(), QSize(474, 116));
    for (const QPoint corner : {QPoint(0, 0), QPoint(473, 0), QPoint(0, 115), QPoint(473, 115)}) {
        const QColor colour = splash.pixelColor(corner);
        EXPECT_EQ(colour.alpha(), 255);
        // Blue must exceed three times the larger of red and green. For example, (0, 0, 128)
        // passes, while (40, 40, 100) fails because 100 is not above 120.
        EXPECT_GT(colour.blue(), 3 * std::max(colour.red(), colour.green())) << "navy at the corners";
    }
    const QImage logo = LogoPicture(QSize(150, 40)).toImage();
    ASSERT_EQ(logo.size(), QSize(150, 40));
    EXPECT_TRUE(HasVisiblePixels(logo));
}
