// The main window: the log of rejected and deleted messages with the details of the selected entry and the
// counts of the last check, and the actions on entries (approve the sender or the domain, reply, send the
// control code by hand, restore or open a kept message, delete entries or the whole list). Closing it only
// hides it.
#pragma once

#include "shell/TrayController.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeView;
class TMailItemListModel;
class TMailItem;

// The window's fixed width in device-independent pixels for a screen of the given available width.
int MainWindowWidth(int availableWidth);

class TLogWindow final : public QMainWindow, public IMainWindow
{
    Q_OBJECT

public:
    static constexpr int kWideWidth = 696;
    static constexpr int kNarrowWidth = 640;
    static constexpr int kMinimumHeight = 270;
    static constexpr int kIconShowMs = 3000;

    // The window works on the controller's data and asks it for checks and network jobs.
    explicit TLogWindow(TTrayController& dm, QWidget* parent = nullptr);
    ~TLogWindow() override;

    // IMainWindow
    QWidget* Window() override { return this; }
    void RefreshList(int position) override;

    void ShowDetails(int row);
    // The view rows that are selected, in ascending order.
    std::vector<int> SelectedRows() const;
    void UpdateActions();

    // Handlers (public so that the window tests run them as the user would, without menus).
    void ClearLog();
    void DeleteSelectedEntries();
    void ApproveSelectedSenders();
    void ApproveSelectedDomains();
    void WriteToSender();
    void SendCodeToSelected();
    void RestoreSelected();
    void OpenKeptMessage();
    void OpenSettings();
    void SelectAllEntries();
    void SortByColumn(int column);
    void OpenWebSite();
    void OpenHelp();
    void EndNewMailIcon();

    TMailItemListModel* Model() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;   // FormShow
    void closeEvent(QCloseEvent* event) override; // FormClose: hides
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* CreateTopPanel();
    QWidget* CreateDetailsPanel();
    void CreateList();
    void CreateActions();
    void CreateStatusBar();
    void ApplyWidthRule();
    void UpdateSortIndicator();
    void SelectRow(int row);
    void SelectFirstEntryOnFocus();
    void ShowSelectedEntry();
    // The selected entries, bottom row first, as copies: an approval changes the list under the loop.
    std::vector<TMailItem> SelectedEntriesBottomUp() const;
    // Asks about each selected entry, bottom row first, through `approveOne` (false: the user cancelled);
    // saves, and checks again when one was approved.
    void ApproveSelected(const std::function<bool(const TMailItem&)>& approveOne);
    std::vector<const TMailItem*> SelectedEntries() const;
    // A network job took the data over: the list shows its copy, and nothing is read or changed until the
    // job gives the data back.
    void LendData();
    void TakeDataBack();

    TMailItemListModel* m_model;
    QPointer<TTrayController> m_dm; // null once the controller is gone (the program ends)
    bool m_dataLent = false;
    std::optional<int> m_refreshAfterJob; // a refresh asked for while a job had the data
    bool m_centred = false;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        // Top panel.
        QLabel* imgIcon = nullptr;
        QLabel* labInfo = nullptr;
        QPushButton* btnSettings = nullptr;
        QPushButton* btnHelp = nullptr;
        QToolButton* imgLogo = nullptr;
        // The list and the details of its selected entry.
        QTreeView* lvMailItems = nullptr;
        QLineEdit* edtDateTime = nullptr;
        QLineEdit* edtFromAddress = nullptr;
        QLineEdit* edtToAddress = nullptr;
        QLineEdit* edtSubject = nullptr;
        QMenu* pmLocalMenu = nullptr;
        QAction* aiAddSenderAddress = nullptr;
        QAction* aiAddDomain = nullptr;
        QAction* aiSendMail = nullptr;
        QAction* aiSendCode = nullptr;
        QAction* aiRestoreMessage = nullptr;
        QAction* aiOpenMessage = nullptr;
        QAction* aiDeleteItem = nullptr;
        QAction* aiClearList = nullptr;
        QAction* aiConfig = nullptr;
        QAction* aiSelectAll = nullptr;
        QAction* aiDeleteShortCut = nullptr;
        QTimer* tmrIconShow = nullptr;
        // Status bar panels: 0 counts (sbCounts), 1 size of the selected entry (sbSize), 2 its reply state
        // (sbReply).
        std::array<QLabel*, 3> sbPanels{};
    };
    TUi m_ui;
};
