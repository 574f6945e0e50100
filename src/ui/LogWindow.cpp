/*
 * Runs the main log window: a list of rejected and deleted messages, read from the controller's
 * mail check list through TMailItemListModel, with a details panel, a status bar and a context
 * menu of actions on the selection. When a network job takes the data, LendData freezes or drops
 * the model, and TakeDataBack reads it again when the job ends. Every action and UpdateActions
 * test m_dataLent, so nothing touches the list meanwhile. Actions that change the log suspend
 * checks through TConfigSuspension, save, refresh and then force a check. Code sending and
 * restoring run as network jobs and finish in their completion callbacks.
 */
#include "ui/LogWindow.h"

#include "engine/ChallengeMail.h"
#include "engine/LogEntryActions.h"
#include "engine/LogOperations.h"
#include "engine/Quarantine.h"
#include "engine/RestoreMessage.h"
#include "engine/TextRules.h"
#include "platform/Platform.h"
#include "shell/Connectivity.h"
#include "shell/DialogRunner.h"
#include "shell/HtmlHelp.h"
#include "shell/MessageDialogs.h"
#include "shell/RunGuarded.h"
#include "shell/TrayPictures.h"
#include "ui/ApprovedAddressDialog.h"
#include "ui/ApprovedDomainDialog.h"
#include "ui/MailItemListModel.h"
#include "ui/SettingsWindow.h"
#include "ui/SizeText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Serves both as the window title and as the tray tooltip that EndNewMailIcon puts back.
const QString kTitle = QStringLiteral("Sift-Gate");
const QString kHelpTopic = QStringLiteral("3_1");
constexpr int kRightPanelWidth = 348; // "&Settings" sits this far from the right edge, "&Help" 84 further on
// Both top buttons are fixed to this width; the spacing between them is derived from it and
// kRightPanelWidth.
constexpr int kButtonWidth = 75;

// The hourglass for the length of an action, restored on every way out.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { Restore(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
    // Pops the override cursor at most once. Restore can be called early, and the destructor then
    // does nothing, so the cursor stack stays balanced.
    void Restore()
    {
        if (m_active)
            QApplication::restoreOverrideCursor();
        m_active = false;
    }

private:
    bool m_active = true;
};

// No check starts while an action changes the log; the state before it comes back on every way out.
class TConfigSuspension
{
public:
    // Suspends on construction and resumes exactly once. Resume may be called early, so a later
    // step such as a forced check runs unsuspended; the destructor then skips the resume.
    explicit TConfigSuspension(TTrayController& dm) : m_dm(dm) { m_dm.SuspendForConfiguration(); }
    ~TConfigSuspension() { Resume(); }
    TConfigSuspension(const TConfigSuspension&) = delete;
    TConfigSuspension& operator=(const TConfigSuspension&) = delete;
    void Resume()
    {
        if (!m_resumed)
            m_dm.ResumeAfterConfiguration();
        m_resumed = true;
    }

private:
    TTrayController& m_dm;
    bool m_resumed = false;
};

// The scheduler states in which log actions may run; in any other state, Inactive among them,
// UpdateActions disables them.
bool Usable(TSchedulerState state)
{
    return state == TSchedulerState::Active || state == TSchedulerState::Checking ||
           state == TSchedulerState::ConfigSuspended;
}

// Copies the file at `path` into the open `target`, a block at a time: a large message costs one block
// of memory. Empty on success, else why not.
QString CopyInBlocks(const QString& path, QFile& target)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    while (!source.atEnd()) {
        // 64 KiB per read.
        const QByteArray block = source.read(64 * 1024);
        // An empty block before atEnd is a read error rather than the end, so it is reported
        // instead of looping forever.
        if (block.isEmpty())
            return source.errorString();
        if (target.write(block) != block.size())
            return target.errorString();
    }
    // Flushed here so that a write error still sitting in the buffer is reported, and not lost
    // when the file is closed later.
    return target.flush() ? QString() : target.errorString();
}

// A read-only, frameless line edit for the details panel; a long value scrolls inside it and can
// still be selected and copied.
QLineEdit* DetailField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFocusPolicy(Qt::ClickFocus); // the text can be selected and copied, but Tab passes it by
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window)); // flat: the field looks like the panel
    field->setPalette(palette);
    return field;
}

} // namespace

// For example, an available width below kWideWidth gives kNarrowWidth; exactly kWideWidth or more
// gives kWideWidth.
int MainWindowWidth(int availableWidth)
{
    return availableWidth < TLogWindow::kWideWidth ? TLogWindow::kNarrowWidth : TLogWindow::kWideWidth;
}

// The flags leave out the maximize button, since ApplyWidthRule fixes the width on every show.
TLogWindow::TLogWindow(TTrayController& dm, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_model(new TMailItemListModel(this)), m_dm(&dm)
{
    // State changes re-enable the actions; the start and end of a job lend the list away and take
    // it back.
    connect(&dm, &TTrayController::StateChanged, this, &TLogWindow::UpdateActions);
    connect(&dm, &TTrayController::JobStarted, this, &TLogWindow::LendData);
    connect(&dm, &TTrayController::JobFinished, this, &TLogWindow::TakeDataBack);
    // The list belongs to the controller: once it is gone, nothing may be read from it.
    connect(&dm, &QObject::destroyed, this, [this] {
        m_model->Reset(nullptr);
        ShowDetails(-1);
    });
    // The application name alone: the desktop shows it as is, and the version belongs to an About box.
    setWindowTitle(kTitle);
    setWindowIcon(ApplicationIcon());
    setMinimumHeight(kMinimumHeight);
    // A starting size only; ApplyWidthRule sets the width again on every show.
    resize(kWideWidth, 440);

    // The actions come first, because CreateTopPanel connects the Settings button to aiConfig,
    // which must already exist.
    CreateActions();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(CreateTopPanel());
    CreateList();
    auto* body = new QWidget(central);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 0, 8, 6);
    bodyLayout->addWidget(m_ui.lvMailItems, 1);
    bodyLayout->addWidget(CreateDetailsPanel());
    layout->addWidget(body, 1);
    setCentralWidget(central);
    // The status panels must exist before ShowDetails(-1) below clears them.
    CreateStatusBar();

    setTabOrder(m_ui.btnSettings, m_ui.btnHelp);
    setTabOrder(m_ui.btnHelp, m_ui.imgLogo);
    setTabOrder(m_ui.imgLogo, m_ui.lvMailItems);
    InstallHelpKey(this, [] { return kHelpTopic; });
    // A focus change can turn Select all on or off, since that action depends on the list having
    // focus.
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateActions(); });

    m_ui.tmrIconShow = new QTimer(this);
    m_ui.tmrIconShow->setSingleShot(true);
    // The timer starts at once; after kIconShowMs the tray goes back to its normal picture and
    // title.
    m_ui.tmrIconShow->setInterval(kIconShowMs);
    connect(m_ui.tmrIconShow, &QTimer::timeout, this,
            [this] { RunGuarded("EndNewMailIcon", [this] { EndNewMailIcon(); }); });
    m_ui.tmrIconShow->start();

    // Empty details and matching actions until the first show reads the list.
    ShowDetails(-1);
    UpdateActions();

    // Tests and keyboard users find the controls by name.
    m_ui.imgIcon->setObjectName(QStringLiteral("imgIcon"));
    m_ui.labInfo->setObjectName(QStringLiteral("labInfo"));
    m_ui.btnSettings->setObjectName(QStringLiteral("btnSettings"));
    m_ui.btnHelp->setObjectName(QStringLiteral("btnHelp"));
    m_ui.imgLogo->setObjectName(QStringLiteral("imgLogo"));
    m_ui.lvMailItems->setObjectName(QStringLiteral("lvMailItems"));
    m_ui.edtDateTime->setObjectName(QStringLiteral("edtDateTime"));
    m_ui.edtFromAddress->setObjectName(QStringLiteral("edtFromAddress"));
    m_ui.edtToAddress->setObjectName(QStringLiteral("edtToAddress"));
    m_ui.edtSubject->setObjectName(QStringLiteral("edtSubject"));
    m_ui.pmLocalMenu->setObjectName(QStringLiteral("pmLocalMenu"));
    m_ui.aiAddSenderAddress->setObjectName(QStringLiteral("aiAddSenderAddress"));
    m_ui.aiAddDomain->setObjectName(QStringLiteral("aiAddDomain"));
    m_ui.aiSendMail->setObjectName(QStringLiteral("aiSendMail"));
    m_ui.aiSendCode->setObjectName(QStringLiteral("aiSendCode"));
    m_ui.aiRestoreMessage->setObjectName(QStringLiteral("aiRestoreMessage"));
    m_ui.aiOpenMessage->setObjectName(QStringLiteral("aiOpenMessage"));
    m_ui.aiDeleteItem->setObjectName(QStringLiteral("aiDeleteItem"));
    m_ui.aiClearList->setObjectName(QStringLiteral("aiClearList"));
    m_ui.aiConfig->setObjectName(QStringLiteral("aiConfig"));
    m_ui.aiSelectAll->setObjectName(QStringLiteral("aiSelectAll"));
    m_ui.aiDeleteShortCut->setObjectName(QStringLiteral("aiDeleteShortCut"));
    m_ui.tmrIconShow->setObjectName(QStringLiteral("tmrIconShow"));
}

TLogWindow::~TLogWindow()
{
    // The base destructor hides the window, which moves the focus: no slot of this part may run then.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // Only clears the controller's main window when it is still this one, so a window registered
    // later is left in place.
    if (m_dm && m_dm->MainWindow() == this)
        m_dm->SetMainWindow(nullptr);
}

QWidget* TLogWindow::CreateTopPanel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(8, 6, 0, 6);

    m_ui.imgIcon = new QLabel(panel);
    m_ui.imgIcon->setPixmap(ApplicationIcon().pixmap(QSize(32, 32)));
    m_ui.imgIcon->setAlignment(Qt::AlignTop);
    layout->addWidget(m_ui.imgIcon);

    m_ui.labInfo = new QLabel(
        QStringLiteral("The list below shows details about rejected and deleted messages. "), panel);
    QFont bold = m_ui.labInfo->font();
    bold.setBold(true);
    m_ui.labInfo->setFont(bold);
    m_ui.labInfo->setWordWrap(true);
    // Stretch 1: the text takes the width the fixed right panel leaves.
    layout->addWidget(m_ui.labInfo, 1);

    // Fixed width at the right edge: the buttons keep their places whichever width the window has.
    auto* right = new QWidget(panel);
    right->setFixedWidth(kRightPanelWidth);
    auto* rightLayout = new QHBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 8, 0);
    // With the constants, 348 / 4 - 75 - 3 = 9 pixels of spacing, so Help starts 75 + 9 = 84
    // pixels after Settings starts.
    rightLayout->setSpacing(kRightPanelWidth / 4 - kButtonWidth - 3); // "&Help" 84 pixels after "&Settings"
    m_ui.btnSettings = new QPushButton(QStringLiteral("&Settings"), right);
    m_ui.btnSettings->setFixedWidth(kButtonWidth);
    // The button only triggers the action, so the action's guards apply, and UpdateActions copies
    // the action's enabled state onto the button.
    connect(m_ui.btnSettings, &QPushButton::clicked, m_ui.aiConfig, &QAction::trigger);
    m_ui.btnHelp = new QPushButton(QStringLiteral("&Help"), right);
    m_ui.btnHelp->setFixedWidth(kButtonWidth);
    connect(m_ui.btnHelp, &QPushButton::clicked, this,
            [this] { RunGuarded("OpenHelp", [this] { OpenHelp(); }); });
    m_ui.imgLogo = new QToolButton(right);
    m_ui.imgLogo->setAutoRaise(true);
    m_ui.imgLogo->setIconSize(QSize(160, 40));
    m_ui.imgLogo->setIcon(QIcon(LogoPicture(m_ui.imgLogo->iconSize())));
    m_ui.imgLogo->setCursor(Qt::PointingHandCursor);
    // The tooltip shows only the host part of the web site address.
    m_ui.imgLogo->setToolTip(QUrl(ProductWebSite()).host());
    m_ui.imgLogo->setAccessibleName(QStringLiteral("Product web site"));
    connect(m_ui.imgLogo, &QToolButton::clicked, this,
            [this] { RunGuarded("OpenWebSite", [this] { OpenWebSite(); }); });
    rightLayout->addWidget(m_ui.btnSettings, 0, Qt::AlignVCenter);
    rightLayout->addWidget(m_ui.btnHelp, 0, Qt::AlignVCenter);
    // Stretch 1 with right alignment keeps the logo against the panel's right margin.
    rightLayout->addWidget(m_ui.imgLogo, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(right);
    return panel;
}

void TLogWindow::CreateList()
{
    m_ui.lvMailItems = new QTreeView(this);
    m_ui.lvMailItems->setModel(m_model);
    m_ui.lvMailItems->setRootIsDecorated(false);
    m_ui.lvMailItems->setItemsExpandable(false);
    m_ui.lvMailItems->setUniformRowHeights(true); // 100,000 rows lay out without measuring each one
    m_ui.lvMailItems->setAllColumnsShowFocus(true);
    m_ui.lvMailItems->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui.lvMailItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ui.lvMailItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui.lvMailItems->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees the list's focus-in and selects the first row when nothing is selected.
    m_ui.lvMailItems->installEventFilter(this);

    QHeaderView* header = m_ui.lvMailItems->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(true);
    // The last section does not stretch, so only Subject takes the spare width.
    header->setStretchLastSection(false);
    // Wide enough for the longest date and time of the user's format (two-digit day and hour).
    const QString widestDate =
        EntryDateTimeText(DateTimeToDays(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58))));
    // The column is the width of that sample text plus 16 pixels of margin.
    header->resizeSection(int(TMailColumn::ArrivedOn),
                          m_ui.lvMailItems->fontMetrics().horizontalAdvance(widestDate) + 16);
    header->resizeSection(int(TMailColumn::From), 175);
    header->setSectionResizeMode(int(TMailColumn::Subject), QHeaderView::Stretch);
    header->resizeSection(int(TMailColumn::Size), 70);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A header click goes to SortByColumn, which sorts the underlying list itself and not the
    // view.
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int section) { RunGuarded("SortByColumn", [&] { SortByColumn(section); }); });

    // Each selection change refreshes both the details and the enabled actions.
    connect(m_ui.lvMailItems->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        ShowSelectedEntry();
        UpdateActions();
    });
    // Actions are updated before the menu pops up so its items match the current selection; the
    // position arrives in viewport coordinates.
    connect(m_ui.lvMailItems, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        UpdateActions();
        m_ui.pmLocalMenu->popup(m_ui.lvMailItems->viewport()->mapToGlobal(position));
    });
}

QWidget* TLogWindow::CreateDetailsPanel()
{
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 6, 0, 0);
    grid->setVerticalSpacing(2);
    m_ui.edtDateTime = DetailField(panel);
    m_ui.edtFromAddress = DetailField(panel);
    m_ui.edtToAddress = DetailField(panel);
    m_ui.edtSubject = DetailField(panel);
    const auto label = [panel](const char* text) { return new QLabel(QString::fromLatin1(text), panel); };
    grid->addWidget(label("Arrived on:"), 0, 0);
    grid->addWidget(m_ui.edtDateTime, 0, 1);
    grid->addWidget(label("To:"), 0, 2);
    grid->addWidget(m_ui.edtToAddress, 0, 3);
    grid->addWidget(label("From:"), 1, 0);
    // From and Subject span columns 1 to 3, and columns 1 and 3 share the spare width equally.
    grid->addWidget(m_ui.edtFromAddress, 1, 1, 1, 3);
    grid->addWidget(label("Subject:"), 2, 0);
    grid->addWidget(m_ui.edtSubject, 2, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return panel;
}

void TLogWindow::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    // Object names of the three panels, in the order of m_ui.sbPanels.
    const std::array<const char*, 3> panelNames{"sbCounts", "sbSize", "sbReply"};
    for (std::size_t i = 0; i < m_ui.sbPanels.size(); ++i) {
        m_ui.sbPanels[i] = new QLabel(bar);
        m_ui.sbPanels[i]->setObjectName(QLatin1String(panelNames[i]));
    }
    // Panels 0 and 1 take what their texts need, the reply state the rest; a text cut at the window's
    // fixed width is still readable as the panel's tooltip.
    m_ui.sbPanels[0]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_ui.sbPanels[1]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_ui.sbPanels[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_ui.sbPanels[0]);
    bar->addWidget(m_ui.sbPanels[1]);
    bar->addWidget(m_ui.sbPanels[2], 1);
}

void TLogWindow::CreateActions()
{
    // Each action runs its handler through RunGuarded under the given name, the same wrapping the
    // buttons and the timer use.
    const auto action = [this](const QString& caption, const char* name, auto handler) {
        auto* a = new QAction(caption, this);
        connect(a, &QAction::triggered, this, [name, handler] { RunGuarded(name, handler); });
        return a;
    };
    m_ui.aiAddSenderAddress = action(QStringLiteral("Approve the sender's address"), "ApproveSelectedSenders",
                                     [this] { ApproveSelectedSenders(); });
    m_ui.aiAddDomain = action(QStringLiteral("Approve the sender's domain"), "ApproveSelectedDomains",
                              [this] { ApproveSelectedDomains(); });
    m_ui.aiSendMail = action(QStringLiteral("Reply to sender"), "WriteToSender", [this] { WriteToSender(); });
    m_ui.aiSendCode = action(QStringLiteral("Send control code to the sender"), "SendCodeToSelected",
                             [this] { SendCodeToSelected(); });
    m_ui.aiRestoreMessage =
        action(QStringLiteral("Restore message"), "RestoreSelected", [this] { RestoreSelected(); });
    m_ui.aiOpenMessage =
        action(QStringLiteral("Open message"), "OpenKeptMessage", [this] { OpenKeptMessage(); });
    m_ui.aiDeleteItem =
        action(QStringLiteral("Delete entry"), "DeleteSelectedEntries", [this] { DeleteSelectedEntries(); });
    m_ui.aiClearList = action(QStringLiteral("Delete list"), "ClearLog", [this] { ClearLog(); });
    m_ui.aiConfig = action(QStringLiteral("&Settings"), "OpenSettings", [this] { OpenSettings(); });
    m_ui.aiSelectAll =
        action(QStringLiteral("Select all"), "SelectAllEntries", [this] { SelectAllEntries(); });
    m_ui.aiSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    m_ui.aiDeleteShortCut =
        action(QStringLiteral("Delete entry"), "aiDeleteShortCut", [this] { DeleteSelectedEntries(); });
    m_ui.aiDeleteShortCut->setShortcut(QKeySequence(Qt::Key_Delete));
    // Only these two have shortcuts. As window shortcuts they fire anywhere in the window, while
    // their enabled state (list focus, a selection) decides when they act.
    for (QAction* shortcut : {m_ui.aiSelectAll, m_ui.aiDeleteShortCut}) {
        shortcut->setShortcutContext(Qt::WindowShortcut);
        addAction(shortcut);
    }

    // The context menu shares its action objects with the shortcuts, so enabling an action enables
    // its menu item too.
    m_ui.pmLocalMenu = new QMenu(this);
    m_ui.pmLocalMenu->addAction(m_ui.aiAddSenderAddress);
    m_ui.pmLocalMenu->addAction(m_ui.aiAddDomain);
    m_ui.pmLocalMenu->addSeparator();
    m_ui.pmLocalMenu->addAction(m_ui.aiSendMail);
    m_ui.pmLocalMenu->addAction(m_ui.aiSendCode);
    m_ui.pmLocalMenu->addSeparator();
    m_ui.pmLocalMenu->addAction(m_ui.aiRestoreMessage);
    m_ui.pmLocalMenu->addAction(m_ui.aiOpenMessage);
    m_ui.pmLocalMenu->addSeparator();
    m_ui.pmLocalMenu->addAction(m_ui.aiDeleteItem);
    m_ui.pmLocalMenu->addAction(m_ui.aiClearList);
}

void TLogWindow::LendData()
{
    // Set first, so the UpdateActions call below and every action handler see the data as taken.
    m_dataLent = true;
    // Only a window on the screen needs its rows drawn meanwhile; a hidden one reads the list when it shows.
    if (isVisible())
        m_model->Freeze();
    else
        m_model->Reset(nullptr);
    UpdateActions();
}

void TLogWindow::TakeDataBack()
{
    m_dataLent = false;
    // A refresh asked for during the job takes precedence and is consumed here. It resets the
    // model from the list and updates the actions itself, so the thaw is skipped. For example, a
    // show during the job leaves -1 here, and RefreshList(-1) runs now.
    if (const std::optional<int> position = std::exchange(m_refreshAfterJob, std::nullopt)) {
        RefreshList(*position);
        return;
    }
    // As before the job: the rows are read from the list again, and the next refresh shows what changed.
    m_model->Thaw();
    UpdateActions();
}

// ---- the list ---------------------------------------------------------------------------------------------

void TLogWindow::RefreshList(int position)
{
    if (m_dataLent) {
        m_refreshAfterJob = position; // the copy stays until the job gives the list back
        return;
    }
    // Without a controller the model gets no list, and every count below is zero.
    TMailCheck* items = m_dm ? &m_dm->MailCheck() : nullptr;
    m_model->Reset(items ? &items->List() : nullptr);
    UpdateSortIndicator();

    const int count = items ? items->List().Count() : 0;
    const int newMessages = items ? items->NewMailCount() : 0;
    // The wording follows the program mode: entries are either marked for deletion or deleted
    // outright.
    const bool marking = m_dm && m_dm->General().Mode() == TProgramMode::MarkForDeletion;
    m_ui.sbPanels[0]->setText(
        (marking ? QStringLiteral("%1 new messages %2 messages rejected and marked for deletion")
                 : QStringLiteral("%1 new messages %2 messages rejected and deleted"))
            .arg(newMessages)
            .arg(count) +
        HeldBackText(items ? items->HeldBackCount() : 0));
    m_ui.sbPanels[0]->setToolTip(m_ui.sbPanels[0]->text());

    // Position counts from 1. Position 3 selects row 2 when that row exists; -1, 0 or a position
    // past the end clears the selection and the details.
    if (position >= 1 && position - 1 < m_model->rowCount()) {
        SelectRow(position - 1);
    } else {
        m_ui.lvMailItems->selectionModel()->clear();
        ShowDetails(-1);
    }
    if (m_dm)
        m_dm->UpdateTrayHint();
    UpdateActions();
}

void TLogWindow::SelectRow(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    // ClearAndSelect with Rows makes this row the only selected one and the current one; the
    // selection handler then runs as well.
    m_ui.lvMailItems->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    m_ui.lvMailItems->scrollTo(index);
    ShowDetails(row);
}

void TLogWindow::UpdateSortIndicator()
{
    const TMailItemList* list = m_model->List();
    const int column = list ? ColumnOfSortKey(list->SortColumn()) : -1;
    const Qt::SortOrder order = list && list->SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_ui.lvMailItems->header()->setSortIndicator(column, order);
}

void TLogWindow::ShowDetails(int row)
{
    // A negative row, or one the model has no entry for, clears the four fields and the size and
    // reply panels.
    const TMailItem* entry = row >= 0 ? m_model->Entry(row) : nullptr;
    if (!entry) {
        for (QLineEdit* field : {m_ui.edtDateTime, m_ui.edtFromAddress, m_ui.edtToAddress, m_ui.edtSubject})
            field->clear();
        m_ui.sbPanels[1]->clear();
        m_ui.sbPanels[2]->clear();
        m_ui.sbPanels[2]->setToolTip(QString());
        return;
    }
    m_ui.edtDateTime->setText(EntryDateTimeText(entry->DateTime));
    m_ui.edtFromAddress->setText(entry->FromAddress());
    m_ui.edtToAddress->setText(entry->ToAddress());
    m_ui.edtSubject->setText(entry->Subject());
    // Cursor position 0 shows each long value from its start and not from its end.
    for (QLineEdit* field : {m_ui.edtDateTime, m_ui.edtFromAddress, m_ui.edtToAddress, m_ui.edtSubject})
        field->setCursorPosition(0);
    m_ui.sbPanels[1]->setText(QStringLiteral("Size: %1").arg(SizeText(entry->Size)));
    // Checked in order: marked for deletion first. Then, with no code (Code < 1), the recorded
    // reason for sending no challenge, or else a plain note that no reply was sent. Otherwise the
    // reply time and the code sent.
    if (entry->VirtualDeleted)
        m_ui.sbPanels[2]->setText(QStringLiteral("This message is marked for deletion"));
    else if (entry->Code < 1 && entry->NoChallenge != TNoChallengeReason::None)
        m_ui.sbPanels[2]->setText(NoChallengeReasonText(entry->NoChallenge));
    else if (entry->Code < 1)
        m_ui.sbPanels[2]->setText(QStringLiteral("The message was deleted without a reply."));
    else
        m_ui.sbPanels[2]->setText(QStringLiteral("Reply: %1  - Control code: %2")
                                      .arg(EntryDateTimeText(entry->ReceivedTime))
                                      .arg(entry->Code));
    // The quarantine note is added only while the data is not lent, since it reads the
    // deleted-mail log.
    if (m_dm && !m_dataLent && NotKeptForSize(m_dm->DeletedMailLog(), *entry))
        m_ui.sbPanels[2]->setText(m_ui.sbPanels[2]->text() +
                                  QStringLiteral("  - Not kept: larger than the quarantine's limit"));
    m_ui.sbPanels[2]->setToolTip(m_ui.sbPanels[2]->text());
}

// Sorted ascending with duplicates removed, so callers can rely on front() being the topmost
// selected row.
std::vector<int> TLogWindow::SelectedRows() const
{
    std::vector<int> rows;
    const QModelIndexList selected = m_ui.lvMailItems->selectionModel()->selectedRows();
    rows.reserve(std::size_t(selected.size()));
    for (const QModelIndex& index : selected)
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Copies rather than pointers, bottom row first, so the entries stay readable while the dialogs
// and operations change the list.
std::vector<TMailItem> TLogWindow::SelectedEntriesBottomUp() const
{
    std::vector<TMailItem> entries;
    const std::vector<int> rows = SelectedRows();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (const TMailItem* entry = m_model->Entry(*row))
            entries.push_back(*entry);
    return entries;
}

// Pointers into the model's list in ascending row order; they are valid only until the list
// changes.
std::vector<const TMailItem*> TLogWindow::SelectedEntries() const
{
    std::vector<const TMailItem*> entries;
    for (const int row : SelectedRows())
        entries.push_back(m_model->Entry(row));
    return entries;
}

void TLogWindow::ShowSelectedEntry()
{
    // Shows the current row when it is selected, or else the topmost selected row; with nothing
    // selected the details stay as they are.
    const QModelIndex current = m_ui.lvMailItems->selectionModel()->currentIndex();
    if (current.isValid() && m_ui.lvMailItems->selectionModel()->isRowSelected(current.row()))
        ShowDetails(current.row());
    else if (const std::vector<int> rows = SelectedRows(); !rows.empty())
        ShowDetails(rows.front());
}

void TLogWindow::SelectFirstEntryOnFocus()
{
    // Only when the list is not empty and nothing is selected, so tabbing into the list never
    // replaces a selection the user made.
    if (m_model->rowCount() > 0 && !m_ui.lvMailItems->selectionModel()->hasSelection())
        SelectRow(0);
}

void TLogWindow::SortByColumn(int column)
{
    if (!m_dm || m_dataLent || column < 0 || column >= kMailColumnCount)
        return;
    TMailItemList& items = m_dm->MailCheck().List();
    const TMailSortColumn key = SortKeyOfColumn(column);
    // A click on the column already sorted reverses its order, and any other column starts
    // ascending. For example, with From sorted ascending, a click on From sorts it descending, and
    // a following click on Size sorts ascending by size.
    const bool descending = key == items.SortColumn() ? !items.SortDescending() : false;
    items.SetSort(key, descending);
    // -1: no row is selected afterwards, since the rows have moved.
    RefreshList(-1);
}

void TLogWindow::UpdateActions()
{
    const TSchedulerState state = m_dm ? m_dm->State() : TSchedulerState::Inactive;
    // While a network job has the data, nothing here may read or change it.
    const bool reachable = m_dm && !m_dataLent;
    const bool hasEntries = reachable && m_model->rowCount() > 0 && m_dm->MailCheck().List().Count() > 0;
    const std::size_t selectedCount = m_ui.lvMailItems->selectionModel()->selectedRows().size();
    const bool selected = selectedCount > 0 && hasEntries;
    // An empty selection counts as single too; the test on selected rules that case out.
    const bool single = selectedCount <= 1;
    const bool usable = reachable && Usable(state);

    m_ui.aiClearList->setEnabled(hasEntries && usable);
    m_ui.aiDeleteItem->setEnabled(selected && usable);
    m_ui.aiAddSenderAddress->setEnabled(selected && usable);
    m_ui.aiAddDomain->setEnabled(selected && usable);
    m_ui.aiSendMail->setEnabled(selected && single && usable);
    m_ui.aiSendCode->setEnabled(selected && single && usable);
    // Only where a selected entry has a kept message: the file system is asked only then.
    const bool kept =
        selected && m_dm &&
        AnyKeptMessage(m_dm->DeletedMailLog(), m_dm->MailCheck().Quarantine(), SelectedEntries());
    m_ui.aiRestoreMessage->setEnabled(kept && usable);
    // Opening needs no usable scheduler state, only a kept file for the one selected entry.
    m_ui.aiOpenMessage->setEnabled(kept && single);
    // Settings stays disabled during a check, the same test OpenSettings makes itself.
    m_ui.aiConfig->setEnabled(reachable && state != TSchedulerState::Checking);
    // Ctrl+A belongs to the list and works only while the list has focus; this is why focus
    // changes call UpdateActions.
    m_ui.aiSelectAll->setEnabled(m_ui.lvMailItems->hasFocus());
    m_ui.aiDeleteShortCut->setEnabled(selected);
    m_ui.btnSettings->setEnabled(m_ui.aiConfig->isEnabled());
}

// ---- window events ----------------------------------------------------------------------------------------

void TLogWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    RunGuarded("FormShow", [this] {
        // The width is fixed before the refresh, and the window is centred on its first show.
        ApplyWidthRule();
        RefreshList(-1);
        if (m_dm)
            m_dm->BringToForeground();
    });
}

void TLogWindow::ApplyWidthRule()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without any screen, a rectangle kWideWidth wide stands in so a width can still be chosen.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, kWideWidth, 600);
    const int width = MainWindowWidth(available.width());
    // Equal minimum and maximum, so the user cannot change the width.
    setMinimumWidth(width);
    setMaximumWidth(width);
    setMinimumHeight(kMinimumHeight);
    // Centred on the first show only; later shows keep wherever the user moved the window.
    if (!m_centred) {
        m_centred = true;
        move(available.center() - QPoint(width / 2, frameGeometry().height() / 2));
    }
}

void TLogWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; the object and its list stay alive for the next show.
    event->ignore();
    hide();
}

bool TLogWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui.lvMailItems && event->type() == QEvent::FocusIn)
        RunGuarded("SelectFirstEntryOnFocus", [this] { SelectFirstEntryOnFocus(); });
    // The event is never consumed, so the list still takes the focus.
    return QMainWindow::eventFilter(watched, event);
}

void TLogWindow::EndNewMailIcon()
{
    m_ui.tmrIconShow->stop();
    if (!m_dm)
        return;
    // Ends the new-mail period by putting the tray picture and tooltip back to their normal state.
    m_dm->SetTrayImage(TTrayImage::Normal);
    m_dm->SetTrayToolTip(kTitle);
}

void TLogWindow::OpenWebSite()
{
    const QString site = ProductWebSite();
    // With no web site address, the logo opens the help instead.
    if (site.isEmpty())
        ShowHelp();
    else
        OpenWebPage(site);
}

void TLogWindow::OpenHelp()
{
    ShowHelp();
}

void TLogWindow::SelectAllEntries()
{
    m_ui.lvMailItems->selectAll();
}

void TLogWindow::OpenSettings()
{
    // Refused during a check or while the data is lent, the same tests that disable aiConfig.
    if (!m_dm || m_dataLent || m_dm->State() == TSchedulerState::Checking)
        return;
    {
        // The inner block ends the suspension before the refresh below.
        TConfigSuspension suspension(*m_dm);
        TSettingsWindow dialog(*m_dm, this);
        ExecDialog(dialog);
    }
    // Approved addresses confirmed there take their senders' entries out of the log.
    RefreshList(-1);
}

// ---- entry actions ----------------------------------------------------------------------------------------

void TLogWindow::ClearLog()
{
    if (!m_dm || m_dataLent)
        return;
    int answer = mrCancel;
    {
        TConfigSuspension suspension(*m_dm);
        answer = ShowMessageDialog(QStringLiteral("Do you really want to delete the list?"),
                                   TMsgDlgType::Confirmation, mbYes | mbCancel);
    }
    if (answer != mrYes)
        return;
    // The cursor stays until the method returns, through the clearing, the forced check and the
    // refresh.
    TWaitCursor wait;
    TLogOperations(m_dm->Core()).ClearLog();
    // The check deletes at once what the marking mode left on the servers.
    m_dm->ForcedTick();
    RefreshList(-1);
}

void TLogWindow::DeleteSelectedEntries()
{
    if (!m_dm || m_dataLent)
        return;
    // Rows in ascending order; the entries are then gathered bottom row first.
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    TConfigSuspension suspension(*m_dm);
    TWaitCursor wait;
    std::vector<const TMailItem*> entries;
    entries.reserve(rows.size());
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        entries.push_back(m_model->Entry(*row));
    TLogOperations(m_dm->Core()).DeleteEntries(entries);
    m_dm->SaveAll();
    RefreshList(rows.front()); // the row above the first removed one
    // The cursor and the suspension end before the forced check, so that check is free to start.
    wait.Restore();
    suspension.Resume();
    m_dm->ForcedTick();
}

void TLogWindow::ApproveSelectedSenders()
{
    ApproveSelected([this](const TMailItem& entry) {
        // The dialog starts from the sender's address and name; only on OK is the record handed to
        // ApproveSender.
        auto address = std::make_unique<TApprovedAddress>(entry.FromAddress(), entry.FromName());
        TApprovedAddressDialog dialog(*address, this);
        if (ExecDialog(dialog) != QDialog::Accepted)
            return false;
        TLogOperations(m_dm->Core()).ApproveSender(address);
        return true;
    });
}

void TLogWindow::ApproveSelectedDomains()
{
    ApproveSelected([this](const TMailItem& entry) {
        // The dialog starts from the domain part of the sender's address.
        auto domain = std::make_unique<TApprovedDomain>(DomainOf(entry.FromAddress()));
        TApprovedDomainDialog dialog(*domain, this);
        if (ExecDialog(dialog) != QDialog::Accepted)
            return false;
        TLogOperations(m_dm->Core()).ApproveDomain(domain);
        return true;
    });
}

void TLogWindow::ApproveSelected(const std::function<bool(const TMailItem&)>& approveOne)
{
    if (!m_dm || m_dataLent)
        return;
    // Copies, bottom row first, so the approvals below do not read the list.
    const std::vector<TMailItem> entries = SelectedEntriesBottomUp();
    if (entries.empty())
        return;
    TConfigSuspension suspension(*m_dm);
    bool changed = false;
    for (const TMailItem& entry : entries) {
        if (!approveOne(entry))
            break; // cancelled: the rows above are not asked about
        changed = true;
    }
    // The data are saved and the list refreshed even after a cancel, since earlier entries in the
    // loop may already be approved.
    suspension.Resume();
    m_dm->SaveAll();
    RefreshList(-1);
    // A check is forced only when at least one entry was approved.
    if (changed)
        m_dm->ForcedTick();
}

void TLogWindow::WriteToSender()
{
    const std::vector<int> rows = SelectedRows();
    // The topmost selected row; with several selected, only that one is answered.
    const TMailItem* entry = rows.empty() ? nullptr : m_model->Entry(rows.front());
    if (!entry)
        return;
    // The tag of the user's own account brings the answer in past the filter.
    OpenMailto(entry->FromAddress(),
               QStringLiteral("Re: ") + entry->Subject() + SubjectTag(entry->ToAddress()), {});
}

void TLogWindow::SendCodeToSelected()
{
    // Refused while another network job runs.
    if (!m_dm || m_dataLent || m_dm->JobRunning())
        return;
    const std::vector<int> rows = SelectedRows();
    const TMailItem* selected = rows.empty() ? nullptr : m_model->Entry(rows.front());
    if (!selected)
        return;
    // The job's own copy: the list is not read while the mail goes out.
    auto entry = std::make_shared<TMailItem>(*selected);
    auto operations = std::make_shared<TLogOperations>(m_dm->Core());
    // A rejected address gets no code; the user is told why, and nothing is saved or sent.
    if (operations->SenderRejected(entry->FromAddress())) {
        ShowMessageDialog(
            QStringLiteral("No control code is sent to %1: the address is on the list of rejected "
                           "addresses.")
                .arg(entry->FromAddress()),
            TMsgDlgType::Information, mbOK);
        return;
    }
    const int row = rows.front();
    // Without an account nothing is sent, but the data are still saved and the same row is
    // selected again.
    const TMailAccount* account = operations->AccountForCode(*entry);
    if (!account) {
        m_dm->SaveAll();
        RefreshList(row);
        return;
    }
    // No check may start while the mail goes out: it would draw its own code picture into the same file.
    m_dm->SuspendForConfiguration();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The first function runs as the network job. The second runs afterwards: it records the code,
    // saves, refreshes at the same row, and then releases the cursor and the suspension in the
    // reverse order of taking them. The shared pointers keep the operations and the entry alive
    // between the two.
    m_dm->RunNetworkJob([operations, account, entry] { operations->SendCode(*account, *entry); },
                        [this, operations, entry, row] {
                            operations->RecordSentCode(*entry);
                            m_dm->SaveAll();
                            RefreshList(row);
                            QApplication::restoreOverrideCursor();
                            m_dm->ResumeAfterConfiguration();
                        });
}

void TLogWindow::RestoreSelected()
{
    if (!m_dm || m_dataLent || m_dm->JobRunning())
        return;
    const std::vector<TMailItem> entries = SelectedEntriesBottomUp();
    if (entries.empty())
        return;
    // Entries whose message was never kept are passed over: only a kept message can come back.
    auto operations = std::make_shared<TLogOperations>(m_dm->Core());
    // The names are taken here, before the job, from the copied entries.
    const QStringList names = operations->KeptMessageNames(entries);
    // No check may start while the messages go out: it would change the log under the restore.
    m_dm->SuspendForConfiguration();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TEngineHooks hooks;
    // The job's terminating hook reports whether the controller is closing.
    hooks.terminating = [dm = m_dm.data()] { return dm->Closing(); };
    auto failures = std::make_shared<QStringList>();
    m_dm->RunNetworkJob(
        [operations, names, hooks, failures] { *failures = operations->Restore(names, hooks); },
        [this, names, failures] {
            // For example, 3 names with 1 failure count as restored (1 < 3), while 3 failures out
            // of 3 do not.
            const bool restored = failures->size() < names.size();
            m_dm->SaveAll();
            RefreshList(-1);
            QApplication::restoreOverrideCursor();
            if (!failures->isEmpty())
                ShowMessageDialog(failures->join(u'\n'), TMsgDlgType::Error, mbOK);
            m_dm->ResumeAfterConfiguration();
            // The check admits the restored messages now that their senders are approved.
            if (restored)
                m_dm->ForcedTick();
        });
}

void TLogWindow::OpenKeptMessage()
{
    if (!m_dm || m_dataLent)
        return;
    const std::vector<int> rows = SelectedRows();
    // Exactly one row is required; with several selected, nothing opens.
    const TMailItem* entry = rows.size() == 1 ? m_model->Entry(rows.front()) : nullptr;
    if (!entry)
        return;
    const QString path = KeptMessagePath(m_dm->DeletedMailLog(), m_dm->MailCheck().Quarantine(), *entry);
    // An empty path means this entry has no kept file.
    if (path.isEmpty()) {
        ShowMessageDialog(QStringLiteral("The message from %1 was not kept.").arg(entry->FromAddress()),
                          TMsgDlgType::Error, mbOK);
        return;
    }
    // A copy with the ending mail programs know, owner-only like the kept file; it lives as long as the
    // window (the program), since the mail program may read it at any time after the hand-over.
    auto* copy = new QTemporaryFile(QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                                        QStringLiteral("/siftgate-XXXXXX.eml"),
                                    this);
    // On a failed open the reason is the temporary file's own error; the path is read before the
    // file is closed.
    const QString reason = copy->open() ? CopyInBlocks(path, *copy) : copy->errorString();
    const QString copyPath = copy->fileName();
    copy->close();
    if (!reason.isEmpty()) {
        // A failed copy is deleted at once, so the temporary file does not outlive the failure.
        delete copy;
        ShowMessageDialog(
            QStringLiteral("The message could not be copied for the mail program: %1").arg(reason),
            TMsgDlgType::Error, mbOK);
        return;
    }
    // The platform opens the file URL with whatever program the desktop assigns to it.
    if (!Platform().OpenUrl(QUrl::fromLocalFile(copyPath)))
        ShowMessageDialog(QStringLiteral("No program could open the message %1.").arg(copyPath),
                          TMsgDlgType::Error, mbOK);
}
