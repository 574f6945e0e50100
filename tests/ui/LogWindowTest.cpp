// The main window over a tray controller in a temporary data folder: every entry action on a small log, the
// enable rules per scheduler state, the list's texts and sorting, and sending a control code through the
// real SMTP server of the test harness; restoring and opening kept messages through the real SMTP and Dovecot
// servers.
#include "ui/LogWindow.h"
#include "ui/ApprovedAddressDialog.h"
#include "ui/ApprovedDomainDialog.h"
#include "ui/MailItemListModel.h"
#include "ui/SizeText.h"

#include "common/DataFolder.h"
#include "engine/ControlCodes.h"
#include "engine/Quarantine.h"
#include "platform/LinuxPlatform.h"
#include "platform/Platform.h"
#include "shell/Connectivity.h"
#include "shell/DialogRunner.h"
#include "shell/MessageDialogs.h"
#include "storage/SecretIniFile.h"

#include "FindChild.h"
#include "TestServers.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <deque>

using siftgate::test::Child;
using siftgate::test::SmtpServer;

namespace {

// Connected, and every page or link is recorded instead of reaching a browser or mail program.
class TRecordingPlatform final : public TPlatform
{
public:
    mutable QList<QUrl> opened;
    mutable QList<QByteArray> openedBytes; // what a local file held when it was handed over
    bool takesUrls = true;                 // false: no desktop program takes anything
    QString HomeFolder() const override { return QDir::homePath(); }
    const TForeignMailStores& ForeignMailStores() const override { return m_stores; }
    bool IsInternetConnected() const override { return true; }
    // Records the URL and, for a local file, reads its bytes at the moment of the call, because
    // the window removes its temporary copies later (destroying the window deletes them in
    // OpenHandsATemporaryEmlCopyToTheMailProgram). The return value lets a test make every open
    // fail.
    bool OpenUrl(const QUrl& url) const override
    {
        opened << url;
        QFile file(url.toLocalFile());
        // A URL that is not a local file, or a file that cannot be read, records an empty array,
        // so `opened` and `openedBytes` keep the same index for each call.
        openedBytes << (url.isLocalFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        return takesUrls;
    }

private:
    // Kept as a member so the reference returned by ForeignMailStores stays valid as long as the
    // platform does.
    TLinuxForeignMailStores m_stores;
};

// kMe is the recipient of every entry AddEntry makes by default, and the account address the
// send-code and kept-message fixtures match against. kA and kC share the domain x.test, which the
// domain-approval cases rely on.
const QString kMe = QStringLiteral("me@home.test");
const QString kA = QStringLiteral("a@x.test");
const QString kB = QStringLiteral("b@y.test");
const QString kC = QStringLiteral("c@x.test");
const QString kD = QStringLiteral("d@z.test");

class MainWindow : public ::testing::Test
{
protected:
    // The data folder and the platform are set before the controller exists, so the log file
    // SavedLog reads back lands in the temporary folder. Both dialog hooks return canned answers,
    // so no modal loop ever waits for a user.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        SetPlatform(&m_platform);
        // Each message dialog is recorded with its text and type, and answered with m_answer,
        // which a test sets before the action that asks.
        SetMessageDialogResponder([this](const QString& text, TMsgDlgType type, TMsgDlgButtons) {
            m_messages << text;
            m_messageTypes.push_back(type);
            return m_answer;
        });
        SetDialogRunner([this](QDialog& dialog) { return RunDialog(dialog); });
        // The controller is built before the window because the window holds a reference to it;
        // SetMainWindow then gives the controller the window back.
        m_dm = std::make_unique<TTrayController>(TShellWindows{});
        m_window = std::make_unique<TLogWindow>(*m_dm);
        m_dm->SetMainWindow(m_window.get());
        // Stopping the default timer also keeps periodic ticks out of m_states, so a recorded
        // "Checking" can only come from an action.
        Child<QTimer>(*m_dm, "tmrDefault")->stop(); // ticks only when an action asks for one
        QObject::connect(m_dm.get(), &TTrayController::StateChanged,
                         [this] { m_states << SchedulerStateName(m_dm->State()); });
        m_window->show();
        // The forced tick after an action checks this account and fails at once, so the check keeps the
        // entries the action moved into the selection (a successful check empties it).
        auto unreachable = std::make_unique<TMailAccount>();
        unreachable->SetMailAddress(QStringLiteral("unreachable@home.test"));
        unreachable->SetPopServer(QStringLiteral("127.0.0.1"));
        // A closed port makes the POP connection refused, so the check ends without reaching a
        // server.
        unreachable->SetPopPort(siftgate::test::closedPort());
        m_dm->MailAccounts().Add(std::move(unreachable));
        // Runs last so the states and messages recorded while setting up are cleared before a test
        // starts.
        ResetEntries();
    }

    // The controller goes first, while the window it was given still exists. The global hooks are
    // cleared afterwards, because their lambdas capture this fixture, which is about to be
    // destroyed.
    void TearDown() override
    {
        m_dm.reset();
        m_window.reset();
        SetDialogRunner({});
        SetMessageDialogResponder({});
        SetPlatform(nullptr);
        SetDataFolder(QString());
    }

    // Four entries, newest first in the default view: a, b, c (a and c share the domain x.test), d.
    void ResetEntries()
    {
        // The list, the log and the pending removals are all cleared, so each case of a looped
        // test starts from the same four entries and a removal count of zero.
        m_dm->MailCheck().List().ClearAll(nullptr);
        m_dm->DeletedMailLog().Clear();
        m_dm->PendingRemovals().Clear();
        // Smaller ages are newer, so a (0.1) becomes row 0 and d (0.4) the last row in the default
        // newest-first order. The sizes 100, 512, 2048 and 500000 give the ascending size order a,
        // b, c, d.
        AddEntry(kA, "alpha", 100, 0.1);
        AddEntry(kB, "beta", 512, 0.2);
        AddEntry(kC, "gamma", 2048, 0.3);
        AddEntry(kD, "delta", 500000, 0.4);
        Reload();
        // The recorders are emptied after the reload, so they hold only what the action under test
        // produced.
        m_states.clear();
        m_messages.clear();
        m_messageTypes.clear();
        m_asked.clear();
    }

    void AddEntry(const QString& from, const char* subject, int size, double ageDays, int code = 0,
                  bool virtualDeleted = false, const QString& to = kMe)
    {
        m_dm->DeletedMailLog().AddEntry(from, from.left(1).toUpper(), virtualDeleted, code, size,
                                        Now() - ageDays, QString::fromLatin1(subject), to);
    }

    // The window shows the list, not the log. Changes made directly to the log appear only after
    // LoadFromLog; RefreshList(-1) then redraws with no row selected.
    void Reload()
    {
        m_dm->MailCheck().List().LoadFromLog(m_dm->DeletedMailLog());
        m_window->RefreshList(-1);
    }

    // Reads the prefilled value before answering, so m_asked shows what each approval dialog was
    // opened with. One answer is taken per dialog. An empty queue, a false answer or an unknown
    // dialog type all reject. For example, answers {true, false} accept the first dialog, reject
    // the second, and reject any third because the queue is then empty.
    int RunDialog(QDialog& dialog)
    {
        QPushButton* ok = nullptr;
        if (auto* address = qobject_cast<TApprovedAddressDialog*>(&dialog)) {
            m_asked << Child<QLineEdit>(*address, "edtValue")->text();
            ok = Child<QPushButton>(*address, "btnOK");
        } else if (auto* domain = qobject_cast<TApprovedDomainDialog*>(&dialog)) {
            m_asked << Child<QLineEdit>(*domain, "edtValue")->text();
            ok = Child<QPushButton>(*domain, "btnOK");
        }
        const bool confirm = !m_dialogAnswers.empty() && m_dialogAnswers.front();
        if (!m_dialogAnswers.empty())
            m_dialogAnswers.pop_front();
        if (confirm && ok)
            ok->click();
        else
            dialog.reject();
        // Returns the dialog's own result, so the caller sees Accepted only if the OK click
        // actually accepted it.
        return dialog.result();
    }

    // Row numbers are positions in the current view order. The selection is cleared first so that
    // only these whole rows end up selected, as if a user had picked them.
    void Select(const std::vector<int>& rows)
    {
        QItemSelectionModel* selection = Child<QTreeView>(*m_window, "lvMailItems")->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(m_window->Model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Lists the From column top to bottom, so the order of the result reflects the current sort.
    QStringList Shown() const
    {
        QStringList senders;
        for (int row = 0; row < m_window->Model()->rowCount(); ++row)
            senders << m_window->Model()->index(row, int(TMailColumn::From)).data().toString();
        return senders;
    }

    // Lists records in log order, which is the order AddEntry added them, independent of the
    // view's sort.
    static QStringList Senders(const TDeletedMailLog& log)
    {
        QStringList senders;
        for (int i = 0; i < log.Count(); ++i)
            senders << log.Items(i).FromAddress();
        return senders;
    }

    // Loads the log file back from the data folder into a fresh log, so tests check what was
    // written to disk and not only the log in memory.
    QStringList SavedLog() const
    {
        TDeletedMailLog saved;
        TSecretIniFile file(DataFilePath(QStringLiteral("siftgate_deleted.sif")));
        saved.LoadFromIni(file);
        return Senders(saved);
    }

    int SelectedRow() const
    {
        const std::vector<int> rows = m_window->SelectedRows();
        // Encodes the selection in one number. For example, rows {3} give 3, no rows give -1, and
        // rows {0, 2} give -2.
        return rows.size() == 1 ? rows.front() : (rows.empty() ? -1 : -2);
    }

    // Returns the first list item from that sender as a reference into the list; a test that needs
    // the item after it leaves the list must copy it. A missing sender throws, so the test fails
    // instead of reading a bad reference.
    const TMailItem& ItemOf(const QString& from)
    {
        TMailItemList& items = m_dm->MailCheck().List();
        for (int i = 0; i < items.Count(); ++i)
            if (items.Item(i).FromAddress() == from)
                return items.Item(i);
        throw std::runtime_error("no such entry");
    }

    // Because SetUp stopped the default timer, "Checking" can only appear when an action forced a
    // tick.
    bool ForcedTickRan() const { return m_states.contains(QStringLiteral("Checking")); }

    // The network work an action started (a code sent, a restore, the check after it) runs on its own
    // thread; the action's results are in once it has ended.
    void AwaitJobs()
    {
        // Waits up to 30 seconds for both the job and the check. The ASSERT ends the test if they
        // are still running by then.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_dm->JobRunning() && !m_dm->CheckBusy(); }, 30000));
    }

    QTemporaryDir m_dir;
    TRecordingPlatform m_platform;
    std::unique_ptr<TLogWindow> m_window;
    std::unique_ptr<TTrayController> m_dm;
    QStringList m_states; // every state the tray controller passed through
    QStringList m_messages;
    std::vector<TMsgDlgType> m_messageTypes;
    // The default answer declines, so an unexpected confirmation dialog changes nothing.
    int m_answer = mrCancel;
    std::deque<bool> m_dialogAnswers; // OK or Cancel for each property dialog in turn
    QStringList m_asked;              // the value each property dialog was opened with
};

} // namespace

// The cases mark the boundaries. 102 bytes is 0.0996 KB and shows "0 KB"; 103 bytes is 0.1006 KB
// and shows "0.1 KB". The unit changes to MB between 1023999 and 1024000 bytes, which is 1000 KB
// and shows as "0.98 MB". From 2^30 bytes on, the text is ">1 GB", and negative sizes show "0 KB".
TEST(SizeText, KilobytesAndMegabytesWithTwoOrThreeDigits)
{
    const struct
    {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {-5, "0 KB"},
        {100, "0 KB"},
        {102, "0 KB"},
        {103, "0.1 KB"},
        {512, "0.5 KB"},
        {1000, "0.98 KB"},
        {2048, "2 KB"},
        {102399, "100 KB"},
        {102400, "100 KB"},
        {500000, "488 KB"},
        {1023999, "1000 KB"},
        {1024000, "0.98 MB"},
        {1048575, "1 MB"},
        {1048576, "1 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1020 MB"},
        {1073741824, ">1 GB"},
        {2147483647, ">1 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(MainWindowWidth, NarrowScreensGetTheSmallerWidth)
{
    // A screen 696 pixels wide or wider gets the 696-wide window; 695 and below get 640.
    EXPECT_EQ(MainWindowWidth(1920), 696);
    EXPECT_EQ(MainWindowWidth(696), 696);
    EXPECT_EQ(MainWindowWidth(695), 640);
    EXPECT_EQ(MainWindowWidth(600), 640);
}

TEST_F(MainWindow, LayoutCaptionsMenuAndFixedWidth)
{
    TLogWindow& w = *m_window;
    EXPECT_EQ(w.windowTitle(), "Sift-Gate");
    EXPECT_EQ(Child<QLabel>(w, "labInfo")->text(),
              "The list below shows details about rejected and deleted messages. ");
    EXPECT_TRUE(Child<QLabel>(w, "labInfo")->font().bold());
    EXPECT_EQ(Child<QPushButton>(w, "btnSettings")->text(), "&Settings");
    EXPECT_EQ(Child<QPushButton>(w, "btnHelp")->text(), "&Help");
    EXPECT_EQ(Child<QToolButton>(w, "imgLogo")->cursor().shape(), Qt::PointingHandCursor);
    // The logo's tooltip is only the host part of the product web site, not the whole address.
    EXPECT_EQ(Child<QToolButton>(w, "imgLogo")->toolTip(), QUrl(ProductWebSite()).host());

    QStringList headers;
    for (int column = 0; column < w.Model()->columnCount(); ++column)
        headers << w.Model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Arrived on", "From", "Subject", "Size"}));
    EXPECT_EQ(Child<QTreeView>(w, "lvMailItems")->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(Child<QTreeView>(w, "lvMailItems")->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(Child<QTreeView>(w, "lvMailItems")->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The model itself also refuses editing, on top of the view's empty edit triggers.
    EXPECT_FALSE(w.Model()->flags(w.Model()->index(0, 0)) & Qt::ItemIsEditable);

    QStringList menu;
    // Separators are written as "-", so one list comparison checks both the item texts and where
    // the groups are split.
    for (QAction* action : Child<QMenu>(w, "pmLocalMenu")->actions())
        menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(menu, QStringList({"Approve the sender's address", "Approve the sender's domain", "-",
                                 "Reply to sender", "Send control code to the sender", "-", "Restore message",
                                 "Open message", "-", "Delete entry", "Delete list"}));
    EXPECT_EQ(Child<QAction>(w, "aiSelectAll")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(Child<QAction>(w, "aiDeleteShortCut")->shortcut(), QKeySequence(Qt::Key_Delete));

    // The detail fields are read-only, frameless and left out of the Tab order, so Tab moves only
    // between the controls a user can act on.
    for (QLineEdit* field : {Child<QLineEdit>(w, "edtDateTime"), Child<QLineEdit>(w, "edtFromAddress"),
                             Child<QLineEdit>(w, "edtToAddress"), Child<QLineEdit>(w, "edtSubject")}) {
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_FALSE(field->hasFrame());
        EXPECT_FALSE(field->focusPolicy() & Qt::TabFocus);
    }

    // Width fixed at every show; "&Settings" and "&Help" at their places from the right edge.
    EXPECT_EQ(w.minimumWidth(), 696);
    EXPECT_EQ(w.maximumWidth(), 696);
    EXPECT_EQ(w.minimumHeight(), 270);
    // Both positions are in window coordinates: 348 and 432 pixels from the left edge of the fixed
    // 696-pixel width.
    EXPECT_EQ(Child<QPushButton>(w, "btnSettings")->mapTo(&w, QPoint(0, 0)).x(), 348);
    EXPECT_EQ(Child<QPushButton>(w, "btnHelp")->mapTo(&w, QPoint(0, 0)).x(), 432);

    // Closing only hides.
    w.close();
    EXPECT_FALSE(w.isVisible());
    w.show();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindow, IconTimerFiresOnceAndSetsTheTrayPicture)
{
    // The timer is single-shot with a 3000 ms interval. EndNewMailIcon stops it and sets the
    // Normal picture, even though Inactive was set just before.
    EXPECT_TRUE(Child<QTimer>(*m_window, "tmrIconShow")->isSingleShot());
    EXPECT_EQ(Child<QTimer>(*m_window, "tmrIconShow")->interval(), 3000);
    m_dm->SetTrayImage(TTrayImage::Inactive);
    m_window->EndNewMailIcon();
    EXPECT_FALSE(Child<QTimer>(*m_window, "tmrIconShow")->isActive());
    EXPECT_EQ(m_dm->TrayPictureShown(), TTrayImage::Normal);
    EXPECT_EQ(Child<QSystemTrayIcon>(*m_dm, "tiTrayIcon")->toolTip(), "Sift-Gate");
}

TEST_F(MainWindow, RowsDetailsAndStatusPanels)
{
    m_dm->DeletedMailLog().Clear();
    // Each entry gets one kind of reply text: a is marked (virtual delete), b has control code
    // 123456, c has nothing, and d becomes a mailing-list entry.
    AddEntry(kA, "marked", 512, 0.1, 0, true);
    AddEntry(kB, "answered", 1572864, 0.2, 123456);
    AddEntry(kC, "silent", 100, 0.3);
    AddEntry(kD, "list", 100, 0.4);
    // Log index 3 is d, because the log keeps AddEntry order.
    m_dm->DeletedMailLog().Items(3).NoChallenge = TNoChallengeReason::MailingList;
    Reload();
    EXPECT_EQ(Child<QLabel>(*m_window, "sbCounts")->text(), "0 new messages 4 messages rejected and deleted");
    // With program mode 2 the counts text says "marked for deletion" instead of "deleted". It
    // changes only after RefreshList.
    m_dm->General().SetProgramMode(2);
    m_window->RefreshList(-1);
    EXPECT_EQ(Child<QLabel>(*m_window, "sbCounts")->text(),
              "0 new messages 4 messages rejected and marked for deletion");

    const QModelIndex first = m_window->Model()->index(0, 0);
    EXPECT_EQ(first.data().toString(), EntryDateTimeText(ItemOf(kA).DateTime));
    // Row 1 is b; its 1572864 bytes show as "1.5 MB".
    EXPECT_EQ(m_window->Model()->index(1, 3).data().toString(), "1.5 MB");
    // Nothing is selected after the reload, so the detail fields start empty.
    EXPECT_TRUE(Child<QLineEdit>(*m_window, "edtFromAddress")->text().isEmpty());

    const struct
    {
        int row;
        const char* from;
        const char* size;
        QString reply;
    } cases[] = {
        {0, "a@x.test", "Size: 0.5 KB", "This message is marked for deletion"},
        {1, "b@y.test", "Size: 1.5 MB",
         "Reply: " + EntryDateTimeText(ItemOf(kB).ReceivedTime) + "  - Control code: 123456"},
        {2, "c@x.test", "Size: 0 KB", "The message was deleted without a reply."},
        {3, "d@z.test", "Size: 0 KB", "No challenge: mailing list (List-Id, List-Unsubscribe)"},
    };
    for (const auto& c : cases) {
        Select({c.row});
        EXPECT_EQ(Child<QLineEdit>(*m_window, "edtFromAddress")->text(), c.from);
        EXPECT_EQ(Child<QLineEdit>(*m_window, "edtToAddress")->text(), kMe);
        EXPECT_EQ(Child<QLineEdit>(*m_window, "edtDateTime")->text(),
                  EntryDateTimeText(ItemOf(c.from).DateTime));
        EXPECT_EQ(Child<QLabel>(*m_window, "sbSize")->text(), c.size);
        EXPECT_EQ(Child<QLabel>(*m_window, "sbReply")->text(), c.reply);
    }
    // RefreshList(-1) drops the selection and empties the subject field and both status panels.
    m_window->RefreshList(-1);
    EXPECT_EQ(SelectedRow(), -1);
    EXPECT_TRUE(Child<QLineEdit>(*m_window, "edtSubject")->text().isEmpty());
    EXPECT_TRUE(Child<QLabel>(*m_window, "sbSize")->text().isEmpty());
    EXPECT_TRUE(Child<QLabel>(*m_window, "sbReply")->text().isEmpty());
}

TEST_F(MainWindow, ColumnClicksSortAndASecondClickReverses)
{
    QHeaderView* header = Child<QTreeView>(*m_window, "lvMailItems")->header();
    // Clicks the middle of the section, so the click lands on the header section itself and not on
    // a resize handle.
    const auto click = [&](TMailColumn column) {
        const int section = int(column);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                 header->height() / 2));
    };
    EXPECT_EQ(Shown(), QStringList({kA, kB, kC, kD})); // newest first
    // The first click on a column sorts ascending. Sizes are 100, 512, 2048 and 500000 for a
    // through d, so the order stays a, b, c, d.
    click(TMailColumn::Size);
    EXPECT_EQ(Shown(), QStringList({kA, kB, kC, kD}));
    EXPECT_EQ(header->sortIndicatorSection(), int(TMailColumn::Size));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // A second click on the same column reverses the order, and the list records the descending
    // flag.
    click(TMailColumn::Size);
    EXPECT_EQ(Shown(), QStringList({kD, kC, kB, kA}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(m_dm->MailCheck().List().SortDescending());
    // Ascending by address gives a@, b@, c@, d@.
    click(TMailColumn::From); // another column starts ascending
    EXPECT_EQ(Shown(), QStringList({kA, kB, kC, kD}));
    EXPECT_EQ(m_dm->MailCheck().List().SortColumn(), TMailSortColumn::FromAddress);
    // Ascending by arrival is oldest first: d (0.4 days) down to a (0.1 days).
    click(TMailColumn::ArrivedOn);
    EXPECT_EQ(Shown(), QStringList({kD, kC, kB, kA})); // oldest first
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(MainWindow, DeleteEntrySelectsTheRowAboveTheFirstRemovedOne)
{
    const struct
    {
        std::vector<int> rows;
        bool dropRecordOfB; // b's log record is gone: its entry cannot be deleted
        QStringList remaining;
        int selectedAfter;
        QString details; // the sender shown in the details
    } cases[] = {
        {.rows = {0}, .dropRecordOfB = false, .remaining = {kB, kC, kD}, .selectedAfter = -1, .details = ""},
        {.rows = {2}, .dropRecordOfB = false, .remaining = {kA, kB, kD}, .selectedAfter = 1, .details = kB},
        {.rows = {1, 3}, .dropRecordOfB = false, .remaining = {kA, kC}, .selectedAfter = 0, .details = kA},
        {.rows = {0, 1, 2, 3}, .dropRecordOfB = false, .remaining = {}, .selectedAfter = -1, .details = ""},
        {.rows = {1},
         .dropRecordOfB = true,
         .remaining = {kA, kB, kC, kD},
         .selectedAfter = 0,
         .details = kA},
    };
    for (const auto& c : cases) {
        ResetEntries();
        if (c.dropRecordOfB)
            m_dm->DeletedMailLog().Delete(1);
        const QStringList before = Shown();
        Select(c.rows);
        m_window->DeleteSelectedEntries();
        AwaitJobs();
        // The label names only the first selected row, which is enough to tell the cases apart.
        const QString label = QStringLiteral("rows %1").arg(c.rows.front());
        EXPECT_EQ(Shown(), c.remaining) << label.toStdString();
        // The expected log is the remaining list minus b whenever b's record was dropped
        // beforehand.
        QStringList log = c.remaining;
        if (c.dropRecordOfB)
            log.removeAll(kB);
        EXPECT_EQ(Senders(m_dm->DeletedMailLog()), log) << label.toStdString();
        EXPECT_EQ(SavedLog(), log) << label.toStdString();
        // Each entry actually removed adds exactly one pending removal, and the count is 0 when
        // none was removed.
        EXPECT_EQ(m_dm->PendingRemovals().Count(), int(before.size() - c.remaining.size()));
        EXPECT_EQ(SelectedRow(), c.selectedAfter) << label.toStdString();
        EXPECT_EQ(Child<QLineEdit>(*m_window, "edtFromAddress")->text(), c.details) << label.toStdString();
        // The action suspends the scheduler, returns to Active, and the forced tick then checks
        // and returns to Active again.
        EXPECT_EQ(m_states, QStringList({"ConfigSuspended", "Active", "Checking", "Active"}))
            << label.toStdString();
        // The busy cursor must be gone once the action ends.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(MainWindow, DeletedEntriesGoIntoTheSelectionForTheNextCheck)
{
    // A copy is taken because the entry leaves the list, which would leave a reference into it
    // invalid.
    const TMailItem b = ItemOf(kB);
    Select({1});
    m_window->DeleteSelectedEntries();
    AwaitJobs();
    EXPECT_TRUE(m_dm->PendingRemovals().Contains(b));
    EXPECT_FALSE(m_dm->PendingRemovals().Contains(ItemOf(kA)));
}

TEST_F(MainWindow, DelDeletesWhilePausedThoughTheMenuIsDisabled)
{
    // The scheduler is now Paused. In this state the menu's delete is disabled, but the Del
    // shortcut action stays enabled.
    m_dm->PauseFor(10);
    Select({1});
    EXPECT_FALSE(Child<QAction>(*m_window, "aiDeleteItem")->isEnabled());
    EXPECT_TRUE(Child<QAction>(*m_window, "aiDeleteShortCut")->isEnabled());
    // The window must be active and the list focused, or the key press would not reach the
    // shortcut.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    Child<QTreeView>(*m_window, "lvMailItems")->setFocus();
    QTest::keyClick(Child<QTreeView>(*m_window, "lvMailItems"), Qt::Key_Delete);
    AwaitJobs();
    EXPECT_EQ(Shown(), QStringList({kA, kC, kD}));
    // The delete happens without leaving the Paused state.
    EXPECT_EQ(m_dm->State(), TSchedulerState::Paused);
}

TEST_F(MainWindow, DeleteListAsksFirst)
{
    // Cancelling changes nothing: all four entries stay, and no tick runs.
    m_answer = mrCancel;
    m_window->ClearLog();
    AwaitJobs();
    EXPECT_EQ(m_messages, QStringList({"Do you really want to delete the list?"}));
    EXPECT_EQ(m_messageTypes.front(), TMsgDlgType::Confirmation);
    EXPECT_EQ(Shown().size(), 4);
    EXPECT_FALSE(ForcedTickRan());
    EXPECT_EQ(m_dm->State(), TSchedulerState::Active);

    m_answer = mrYes;
    m_window->ClearLog();
    AwaitJobs();
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_EQ(m_dm->DeletedMailLog().Count(), 0);
    // Clearing the list queues one removal per entry, four here, and then forces a tick.
    EXPECT_EQ(m_dm->PendingRemovals().Count(), 4);
    EXPECT_TRUE(ForcedTickRan());
    EXPECT_EQ(Child<QLabel>(*m_window, "sbCounts")->text(), "0 new messages 0 messages rejected and deleted");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, DeletingAnEntryOrTheListRemovesTheKeptMessages)
{
    TQuarantine& quarantine = m_dm->MailCheck().Quarantine();
    QStringList kept;
    // Writes one kept file per log record and records its name; `kept` is indexed by log record.
    for (int record = 0; record < m_dm->DeletedMailLog().Count(); ++record) {
        TQuarantineWriter writer(quarantine.Folder(), 1 << 20);
        ASSERT_TRUE(writer.Open());
        ASSERT_TRUE(writer.WriteLine("Subject: kept"));
        ASSERT_TRUE(writer.Commit());
        m_dm->DeletedMailLog().Items(record).QuarantineFile = writer.Name();
        kept << writer.Name();
    }
    // Finds b's record with the same key AddEntry used: sender, upper-case initial, subject and
    // recipient.
    const int b = m_dm->DeletedMailLog().FindEntry(kB, QStringLiteral("B"), QStringLiteral("beta"), kMe);
    ASSERT_GE(b, 0);
    const QString bFile = kept[b];
    Select({1}); // b
    m_window->DeleteSelectedEntries();
    AwaitJobs();
    // An empty FilePath means the kept file no longer exists.
    EXPECT_TRUE(quarantine.FilePath(bFile).isEmpty());
    for (const QString& name : kept) {
        if (name != bFile) {
            EXPECT_FALSE(quarantine.FilePath(name).isEmpty()) << "the other entries keep theirs";
        }
    }
    m_answer = mrYes;
    m_window->ClearLog();
    AwaitJobs();
    for (const QString& name : kept)
        EXPECT_TRUE(quarantine.FilePath(name).isEmpty());
}

TEST_F(MainWindow, ApproveAddressesFromTheBottomUpUntilCancel)
{
    const struct
    {
        std::vector<int> rows;
        std::deque<bool> answers;
        QStringList asked;
        QStringList approved;
        QStringList remaining;
    } cases[] = {
        // Cancel at the second of three rows: only the bottom one is approved, the top one is not asked.
        {.rows = {0, 1, 2},
         .answers = {true, false},
         .asked = {kC, kB},
         .approved = {kC},
         .remaining = {kA, kB, kD}},
        {.rows = {1}, .answers = {false}, .asked = {kB}, .approved = {}, .remaining = {kA, kB, kC, kD}},
        {.rows = {0, 3},
         .answers = {true, true},
         .asked = {kD, kA},
         .approved = {kA, kD},
         .remaining = {kB, kC}},
    };
    for (const auto& c : cases) {
        ResetEntries();
        m_dm->ApprovedAddresses().Clear();
        m_dm->ControlCodes().Clear();
        // c gets a control code first, so the test can check that approving c also removes its
        // code.
        m_dm->ControlCodes().IssueCode(kC);
        m_dialogAnswers = c.answers;
        Select(c.rows);
        m_window->ApproveSelectedSenders();
        AwaitJobs();
        EXPECT_EQ(m_asked, c.asked);
        QStringList approved;
        for (int i = 0; i < m_dm->ApprovedAddresses().Count(); ++i)
            approved << m_dm->ApprovedAddresses().Items(i).Address();
        EXPECT_EQ(approved, c.approved);
        EXPECT_EQ(Shown(), c.remaining);
        EXPECT_EQ(Senders(m_dm->DeletedMailLog()), c.remaining);
        EXPECT_EQ(SavedLog(), c.remaining);
        EXPECT_EQ(m_dm->ControlCodes().FindCode(kC) != 0, !c.approved.contains(kC)); // its code goes too
        // The forced tick runs only when at least one address was approved.
        EXPECT_EQ(ForcedTickRan(), !c.approved.isEmpty());
        EXPECT_EQ(m_dm->State(), TSchedulerState::Active);
        EXPECT_EQ(SelectedRow(), -1);
    }
}

TEST_F(MainWindow, ApprovingAnAddressRemovesAllItsEntriesAndReportsADuplicate)
{
    // An older, unselected entry of a, which becomes the bottom row.
    AddEntry(kA, "another subject", 10, 0.5); // not selected
    Reload();
    // a is already approved. Confirming it again gives one Error message, leaves one approved
    // address, and still removes both of a's entries.
    m_dm->ApprovedAddresses().AddCopy(TApprovedAddress(kA, QString()));
    m_dialogAnswers = {true};
    Select({0});
    m_window->ApproveSelectedSenders();
    AwaitJobs();
    EXPECT_EQ(Shown(), QStringList({kB, kC, kD}));
    EXPECT_EQ(m_dm->ApprovedAddresses().Count(), 1);
    ASSERT_EQ(m_messageTypes.size(), 1u);
    EXPECT_EQ(m_messageTypes.front(), TMsgDlgType::Error);
}

TEST_F(MainWindow, ApprovingADomainRemovesUnselectedEntriesOfThatDomain)
{
    const struct
    {
        std::vector<int> rows;
        std::deque<bool> answers;
        QStringList asked;
        QStringList domains;
        QStringList remaining;
        int errors; // duplicate messages
    } cases[] = {
        {.rows = {0},
         .answers = {true},
         .asked = {"x.test"},
         .domains = {"x.test"},
         .remaining = {kB, kD},
         .errors = 0},
        {.rows = {0, 2},
         .answers = {true, true},
         .asked = {"x.test", "x.test"},
         .domains = {"x.test"},
         .remaining = {kB, kD},
         .errors = 1},
        {.rows = {1, 3},
         .answers = {false},
         .asked = {"z.test"},
         .domains = {},
         .remaining = {kA, kB, kC, kD},
         .errors = 0},
        {.rows = {1, 3},
         .answers = {true, false},
         .asked = {"z.test", "y.test"},
         .domains = {"z.test"},
         .remaining = {kA, kB, kC},
         .errors = 0},
    };
    for (const auto& c : cases) {
        ResetEntries();
        m_dm->ApprovedDomains().Clear();
        m_dialogAnswers = c.answers;
        Select(c.rows);
        m_window->ApproveSelectedDomains();
        AwaitJobs();
        EXPECT_EQ(m_asked, c.asked);
        QStringList domains;
        for (int i = 0; i < m_dm->ApprovedDomains().Count(); ++i)
            domains << m_dm->ApprovedDomains().Items(i).Value();
        EXPECT_EQ(domains, c.domains);
        EXPECT_EQ(Shown(), c.remaining);
        EXPECT_EQ(Senders(m_dm->DeletedMailLog()), c.remaining);
        EXPECT_EQ(SavedLog(), c.remaining);
        EXPECT_EQ(int(m_messages.size()), c.errors);
        // In these cases the first answer decides: a tick runs exactly when the first dialog was
        // confirmed.
        EXPECT_EQ(ForcedTickRan(), c.answers.front());
    }
}

TEST_F(MainWindow, ReplyToSenderOpensAnEncodedMailtoLink)
{
    m_dm->DeletedMailLog().Clear();
    // The subject holds &, ?, % and #, which a mailto link must percent-encode to keep the subject
    // intact.
    AddEntry(kA, "cash & prizes? 100% #1", 10, 0.1);
    Reload();
    Select({0});
    m_window->WriteToSender();
    ASSERT_EQ(m_platform.opened.size(), 1);
    const QUrl link = m_platform.opened.front();
    EXPECT_EQ(link, MailtoUrl(kA, "Re: cash & prizes? 100% #1" + SubjectTag(kMe), {}));
    // Decoding the query value must give back the exact subject, the tag of kMe included.
    EXPECT_EQ(QUrl::fromPercentEncoding(link.query(QUrl::FullyEncoded).section('=', 1).toLatin1()),
              "Re: cash & prizes? 100% #1" + SubjectTag(kMe));
    // Replying does not suspend the scheduler, so no state is recorded.
    EXPECT_TRUE(m_states.isEmpty()); // no suspension
}

TEST_F(MainWindow, EnableRulesPerStateAndSelection)
{
    using S = TSchedulerState;
    // clear, delete, approve address, approve domain, reply, send code, settings, Del
    const struct
    {
        S state;
        std::vector<int> rows;
        const char* enabled;
    } cases[] = {
        {S::Active, {}, "10000010"},
        {S::Active, {1}, "11111111"},
        {S::Active, {0, 2}, "11110011"},
        {S::Checking, {1}, "11111101"},
        {S::ConfigSuspended, {0, 1}, "11110011"},
        {S::Inactive, {1}, "00000011"},
        {S::Paused, {0, 1}, "00000011"},
        {S::Offline, {}, "00000010"},
        {S::Offline, {2}, "00000011"},
    };
    for (const auto& c : cases) {
        m_dm->SetState(c.state);
        Select(c.rows);
        QString enabled;
        for (QAction* action :
             {Child<QAction>(*m_window, "aiClearList"), Child<QAction>(*m_window, "aiDeleteItem"),
              Child<QAction>(*m_window, "aiAddSenderAddress"), Child<QAction>(*m_window, "aiAddDomain"),
              Child<QAction>(*m_window, "aiSendMail"), Child<QAction>(*m_window, "aiSendCode"),
              Child<QAction>(*m_window, "aiConfig"), Child<QAction>(*m_window, "aiDeleteShortCut")})
            enabled += action->isEnabled() ? '1' : '0';
        EXPECT_EQ(enabled, c.enabled) << SchedulerStateName(c.state).toStdString() << " " << c.rows.size();
    }
    // The settings button is disabled while a check is running.
    m_dm->SetState(S::Checking);
    EXPECT_FALSE(Child<QPushButton>(*m_window, "btnSettings")->isEnabled());
    m_dm->SetState(S::Active);

    // An empty list: nothing to delete, even with the state usable.
    m_dm->MailCheck().List().ClearAll(nullptr);
    m_window->RefreshList(-1);
    EXPECT_FALSE(Child<QAction>(*m_window, "aiClearList")->isEnabled());
}

TEST_F(MainWindow, SelectAllFollowsTheListFocusAndEnteringSelectsTheFirstRow)
{
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // Select All is enabled only while the list has focus.
    Child<QPushButton>(*m_window, "btnHelp")->setFocus();
    EXPECT_FALSE(Child<QAction>(*m_window, "aiSelectAll")->isEnabled());
    Child<QTreeView>(*m_window, "lvMailItems")->setFocus();
    EXPECT_TRUE(Child<QAction>(*m_window, "aiSelectAll")->isEnabled());
    // Giving the list focus selects its first row, so a's details appear.
    EXPECT_EQ(SelectedRow(), 0); // entering the list selects its first row
    EXPECT_EQ(Child<QLineEdit>(*m_window, "edtFromAddress")->text(), kA);
    QTest::keyClick(Child<QTreeView>(*m_window, "lvMailItems"), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_window->SelectedRows().size(), 4u);
    // Sending a code needs one row, so it is off once all four rows are selected.
    EXPECT_FALSE(Child<QAction>(*m_window, "aiSendCode")->isEnabled());
}

// ---- sending the control code by hand, through the real SMTP server
// ----------------------------------------

namespace {

class MainWindowSendCode : public MainWindow
{
protected:
    // Removes the unreachable account the base fixture added, and the server's earlier mail, so
    // Sent counts only this test's mail.
    void SetUp() override
    {
        MainWindow::SetUp();
        m_dm->MailAccounts().Clear();
        SmtpServer::instance().clear();
    }

    void AddAccount(const QString& address, bool reachable)
    {
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(address);
        account->SetSmtpServer(SmtpServer::instance().host());
        // An unreachable account points at the test server's host but at a closed port.
        account->SetSmtpPort(reachable ? SmtpServer::instance().port() : siftgate::test::closedPort());
        m_dm->MailAccounts().Add(std::move(account));
    }

    int Sent() const { return int(SmtpServer::instance().received().size()); }
};

} // namespace

TEST_F(MainWindowSendCode, GoesThroughTheAccountThatReceivedTheMessage)
{
    // The first account is unreachable. Sending still succeeds because c's entry was addressed to
    // kMe, the second account, so the entry's recipient picks the account, not the list order.
    AddAccount(QStringLiteral("first@home.test"), false);
    AddAccount(kMe, true);
    Select({2});
    m_window->SendCodeToSelected();
    AwaitJobs();
    ASSERT_EQ(Sent(), 1);
    const auto mail = SmtpServer::instance().received().front();
    EXPECT_EQ(mail.mailFrom, kMe);
    EXPECT_EQ(mail.rcptTo, QStringList({kC}));

    const int code = m_dm->ControlCodes().FindCode(kC);
    // The issued code is stored in the list item, in the log record and in the saved file.
    EXPECT_GE(code, 100000);
    EXPECT_EQ(ItemOf(kC).Code, code);
    EXPECT_EQ(m_dm->DeletedMailLog().Items(m_dm->DeletedMailLog().FindEntry(kC, "C", "gamma", kMe)).Code,
              code);
    TDeletedMailLog saved;
    TSecretIniFile file(DataFilePath(QStringLiteral("siftgate_deleted.sif")));
    saved.LoadFromIni(file);
    EXPECT_EQ(saved.Items(saved.FindEntry(kC, "C", "gamma", kMe)).Code, code);
    EXPECT_EQ(SelectedRow(), 1); // the row above
    EXPECT_EQ(m_dm->State(), TSchedulerState::Active);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowSendCode, FallsBackToTheFirstAccountAndSendsNothingWithoutOne)
{
    Select({0});
    // Without any account nothing is sent, no code is issued, and the selection is cleared.
    m_window->SendCodeToSelected(); // no account at all
    AwaitJobs();
    EXPECT_EQ(Sent(), 0);
    EXPECT_EQ(m_dm->ControlCodes().FindCode(kA), 0);
    EXPECT_EQ(SelectedRow(), -1);

    // Neither account matches the entry's recipient kMe, so the first, reachable one sends the
    // mail.
    AddAccount(QStringLiteral("first@home.test"), true);
    AddAccount(QStringLiteral("second@home.test"), false);
    Select({1});
    m_window->SendCodeToSelected();
    AwaitJobs();
    ASSERT_EQ(Sent(), 1);
    EXPECT_EQ(SmtpServer::instance().received().front().rcptTo, QStringList({kB}));
    EXPECT_EQ(ItemOf(kB).Code, m_dm->ControlCodes().FindCode(kB));
}

TEST_F(MainWindowSendCode, ARejectedSenderGetsNoCode)
{
    AddAccount(kMe, true);
    // After RejectAddress, FindCode returns kRejectedAddressMark for b. The action only informs:
    // it sends nothing, stores no code, and keeps the selection.
    m_dm->ControlCodes().RejectAddress(kB);
    Select({1});
    m_window->SendCodeToSelected();
    AwaitJobs();
    EXPECT_EQ(Sent(), 0);
    EXPECT_EQ(
        m_messages,
        QStringList(
            {"No control code is sent to b@y.test: the address is on the list of rejected addresses."}));
    EXPECT_EQ(m_messageTypes.front(), TMsgDlgType::Information);
    EXPECT_EQ(m_dm->ControlCodes().FindCode(kB), kRejectedAddressMark);
    EXPECT_EQ(ItemOf(kB).Code, 0);
    EXPECT_EQ(m_dm->DeletedMailLog().Items(1).Code, 0);
    EXPECT_EQ(SelectedRow(), 1); // nothing changed, not even the selection
}

// ---- kept messages: restore through the real SMTP server into Dovecot, open in the mail program
// ------------

namespace {

using siftgate::test::DovecotServer;

class MainWindowKept : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        // One account with the test SMTP server and the Dovecot POP mailbox of "me", so a restore
        // is delivered to kMe and the forced check reads the same mailbox.
        DovecotServer::instance().addUser(QStringLiteral("me"), QStringLiteral("pw")); // kMe's mailbox, empty
        SmtpServer::instance().clear();
        m_dm->MailAccounts().Clear();
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(kMe);
        account->SetSmtpServer(SmtpServer::instance().host());
        account->SetSmtpPort(SmtpServer::instance().port());
        account->SetPopServer(DovecotServer::instance().host());
        account->SetPopPort(DovecotServer::instance().port());
        account->SetPopAccount(QStringLiteral("me"));
        account->SetPopPassword(QStringLiteral("pw"));
        m_dm->MailAccounts().Add(std::move(account));
    }

    // Keeps a message for the entry of `from` with that subject (as the check would have); returns its text.
    QByteArray Keep(const QString& from, const QString& subject = {})
    {
        TDeletedMailLog& log = m_dm->DeletedMailLog();
        // With an empty subject there is no subject match, and the loop below takes the first
        // record of that sender.
        int record = log.FindEntry(from, from.left(1).toUpper(), subject, kMe);
        for (int i = 0; i < log.Count() && subject.isEmpty() && record < 0; ++i)
            if (log.Items(i).FromAddress() == from)
                record = i;
        EXPECT_GE(record, 0);
        // The body has a line beginning with a dot, which SMTP transfer must dot-stuff and undo,
        // and an 8-bit byte, so byte-for-byte comparisons cover both.
        const QByteArray text = "From: " + from.toUtf8() + "\nTo: " + kMe.toUtf8() +
                                "\nSubject: " + log.Items(record).Subject().toUtf8() +
                                "\n\n.leading dot\nLatin-1: caf\xe9\nend\n";
        TQuarantineWriter writer(m_dm->MailCheck().Quarantine().Folder(), 1 << 20);
        EXPECT_TRUE(writer.Open());
        // The last newline is dropped before splitting, so no empty final line is written; each
        // line is written without its newline.
        for (const QByteArray& line : text.chopped(1).split('\n'))
            EXPECT_TRUE(writer.WriteLine(line));
        EXPECT_TRUE(writer.Commit());
        log.Items(record).QuarantineFile = writer.Name();
        // The refresh lets the enable rules see that the entry now has a kept message.
        m_window->RefreshList(-1);
        return text;
    }

    TDeletedMailRecord& Record(const QString& from)
    {
        TDeletedMailLog& log = m_dm->DeletedMailLog();
        for (int i = 0; i < log.Count(); ++i)
            if (log.Items(i).FromAddress() == from)
                return log.Items(i);
        throw std::runtime_error("no such record");
    }

    // Empty when the kept file is gone.
    QString KeptPath(const QString& name) const { return m_dm->MailCheck().Quarantine().FilePath(name); }

    QList<QByteArray> Delivered(int expected) const
    {
        (void)QTest::qWaitFor(
            [&] { return DovecotServer::instance().messageCount(QStringLiteral("me")) >= expected; }, 10000);
        return DovecotServer::instance().messages(QStringLiteral("me"));
    }
};

// A picture of the log window with its four entries for a look by eye: SIFTGATE_SCREENSHOT_DIR names the
// folder.
TEST_F(MainWindow, Screenshots)
{
    const QString folder = qEnvironmentVariable("SIFTGATE_SCREENSHOT_DIR");
    // Skipped unless the variable is set, so normal runs write no files.
    if (folder.isEmpty())
        GTEST_SKIP() << "SIFTGATE_SCREENSHOT_DIR is not set";
    m_dm->DeletedMailLog().Items(3).NoChallenge = TNoChallengeReason::MailingList;
    Reload();
    // A height of 460 leaves room to show all four rows.
    m_window->resize(m_window->width(), 460);
    // Making row 0 current fills the detail fields for a in the picture.
    Child<QTreeView>(*m_window, "lvMailItems")->setCurrentIndex(m_window->Model()->index(0, 0));
    QCoreApplication::processEvents(); // the layout requests the new texts posted
    EXPECT_TRUE(m_window->grab().save(folder + QStringLiteral("/main.png")));
}

} // namespace

TEST_F(MainWindowKept, RestoreSendsEachKeptMessageOfTheSelectionAndApprovesItsSender)
{
    // With an age of 0.05 this is the newest entry, so a fills rows 0 and 1.
    AddEntry(kA, "second of a", 10, 0.05); // a second message of a, the newest entry
    Reload();
    const QByteArray a = Keep(kA, QStringLiteral("alpha"));
    const QByteArray a2 = Keep(kA, QStringLiteral("second of a"));
    const QByteArray c = Keep(kC);
    // Record finds the first of a's records, which is alpha's: ResetEntries added it first.
    const QString aFile = Record(kA).QuarantineFile;
    m_window->RefreshList(-1);
    ASSERT_EQ(Shown(), QStringList({kA, kA, kB, kC, kD}));
    // b is selected without a kept message, which shows that entries with nothing to restore are
    // skipped and stay.
    Select({0, 1, 2, 3}); // both of a (two messages of one sender), b (not kept), c
    ASSERT_TRUE(Child<QAction>(*m_window, "aiRestoreMessage")->isEnabled());
    m_window->RestoreSelected();
    AwaitJobs();

    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('|').toStdString();
    const QList<QByteArray> delivered = Delivered(3);
    ASSERT_EQ(delivered.size(), 3) << "the restored messages, and no more";
    QList<QByteArray> bodies;
    for (const QByteArray& message : delivered) {
        EXPECT_TRUE(message.startsWith("X-Sift-Gate-Restored: ")) << message.toStdString();
        // Each message starts with one added header line; the rest is compared with what was kept.
        // Sorting makes the comparison independent of the order of delivery.
        bodies << message.mid(message.indexOf('\n') + 1);
    }
    std::sort(bodies.begin(), bodies.end());
    QList<QByteArray> expected{a, a2, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bodies, expected) << "each byte for byte after the one added header";

    EXPECT_EQ(Shown(), QStringList({kB, kD})) << "b was not kept and stays";
    EXPECT_EQ(SavedLog(), QStringList({kB, kD}));
    EXPECT_TRUE(KeptPath(aFile).isEmpty());
    // The senders of restored messages are approved; b, which had nothing restored, is not.
    EXPECT_GE(m_dm->ApprovedAddresses().IndexOf(kA), 0);
    EXPECT_GE(m_dm->ApprovedAddresses().IndexOf(kC), 0);
    EXPECT_LT(m_dm->ApprovedAddresses().IndexOf(kB), 0);
    // Only the first three states are fixed; how the check after the tick ends is checked
    // separately below.
    EXPECT_EQ(m_states.mid(0, 3), QStringList({"ConfigSuspended", "Active", "Checking"}));
    EXPECT_EQ(m_dm->State(), TSchedulerState::Active);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The forced tick's check found the restored messages from approved senders and left them.
    EXPECT_EQ(Delivered(3).size(), 3);
    EXPECT_EQ(Shown(), QStringList({kB, kD}));
}

TEST_F(MainWindowKept, ARestoreThatFailsShowsOneErrorAndKeepsTheEntries)
{
    // The only account's SMTP port is closed, so every restore fails.
    m_dm->MailAccounts().Items(0).SetSmtpPort(siftgate::test::closedPort());
    Keep(kA);
    Keep(kB);
    const QString aFile = Record(kA).QuarantineFile;
    Select({0, 1});
    m_window->RestoreSelected();
    AwaitJobs();
    // Both failures are joined into one Error dialog, one line per sender. Nothing is removed or
    // approved, and no tick runs.
    ASSERT_EQ(m_messages.size(), 1) << "one dialog for both";
    EXPECT_EQ(m_messageTypes.front(), TMsgDlgType::Error);
    EXPECT_TRUE(m_messages.front().contains("The message from a@x.test could not be restored: "));
    EXPECT_TRUE(m_messages.front().contains("The message from b@y.test could not be restored: "));
    EXPECT_EQ(Shown(), QStringList({kA, kB, kC, kD}));
    EXPECT_EQ(SavedLog(), QStringList({kA, kB, kC, kD}));
    EXPECT_FALSE(KeptPath(aFile).isEmpty());
    EXPECT_EQ(m_dm->ApprovedAddresses().Count(), 0);
    EXPECT_FALSE(ForcedTickRan());
    EXPECT_EQ(m_dm->State(), TSchedulerState::Active);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowKept, OpenHandsATemporaryEmlCopyToTheMailProgram)
{
    const QByteArray text = Keep(kB);
    Select({1});
    ASSERT_TRUE(Child<QAction>(*m_window, "aiOpenMessage")->isEnabled());
    m_window->OpenKeptMessage();
    ASSERT_EQ(m_platform.opened.size(), 1);
    // The handed-over file is a copy: an .eml file, other than the kept file, holding the same
    // bytes.
    const QString copy = m_platform.opened.front().toLocalFile();
    EXPECT_TRUE(copy.endsWith(".eml")) << copy.toStdString();
    EXPECT_NE(copy, KeptPath(Record(kB).QuarantineFile)) << "a copy, never the kept file itself";
    EXPECT_EQ(m_platform.openedBytes.front(), text);
    // Masking with 0x0077 keeps the group and other permission bits; all must be zero.
    EXPECT_EQ(QFileInfo(copy).permissions() & 0x0077, 0) << "owner only";
    EXPECT_TRUE(m_messages.isEmpty());

    // When no program takes the URL, one Error message starts with the given text.
    m_platform.takesUrls = false;
    m_window->OpenKeptMessage();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messageTypes.front(), TMsgDlgType::Error);
    EXPECT_TRUE(m_messages.front().startsWith("No program could open the message"));

    // Destroying the window deletes the copies it handed over.
    m_window.reset(); // the program ends: its copies go
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_F(MainWindowKept, RestoreAndOpenNeedAKeptMessageAndDetailsTellATooLargeOne)
{
    Keep(kB);
    // c is marked too large to keep, and d names a file that does not exist.
    Record(kC).QuarantineFile = QString::fromLatin1(kTooLargeToKeep);
    Record(kD).QuarantineFile = QStringLiteral("1.M1P1Q1.gone"); // named, but expired meanwhile
    using S = TSchedulerState;
    const struct
    {
        S state;
        std::vector<int> rows;
        const char* enabled; // restore, open
    } cases[] = {
        {S::Active, {}, "00"},     {S::Active, {0}, "00"},    {S::Active, {1}, "11"},
        {S::Active, {0, 1}, "10"}, {S::Active, {2, 3}, "00"}, {S::Checking, {1}, "11"},
        {S::Paused, {1}, "01"},    {S::Inactive, {1}, "01"},
    };
    for (const auto& c : cases) {
        m_dm->SetState(c.state);
        Select(c.rows);
        QString enabled;
        for (QAction* action :
             {Child<QAction>(*m_window, "aiRestoreMessage"), Child<QAction>(*m_window, "aiOpenMessage")})
            enabled += action->isEnabled() ? '1' : '0';
        EXPECT_EQ(enabled, c.enabled) << SchedulerStateName(c.state).toStdString() << " " << c.rows.size();
    }
    m_dm->SetState(S::Active);

    // A too-large entry's reply text gets a not-kept note that b's entry, whose message is kept,
    // does not have.
    Select({2});
    EXPECT_EQ(Child<QLabel>(*m_window, "sbReply")->text(),
              "The message was deleted without a reply.  - Not kept: larger than the quarantine's limit");
    Select({1});
    EXPECT_EQ(Child<QLabel>(*m_window, "sbReply")->text(), "The message was deleted without a reply.");
}
