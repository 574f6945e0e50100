// The small windows of the tray program: the splash at start, the check-in-progress window, the reminder of
// deleted messages, the notice of new admitted messages and the notice of a newly approved sender. None is
// modal; all but the new-address notice live as long as the program and are only shown and hidden.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

// Raises and activates the modal dialog (or popup) the user should answer first, unless it is the main
// window.
void BringModalToForeground(const QWidget* mainWindow = nullptr);

class TSplashWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit TSplashWindow(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override; // FormShow
    void paintEvent(QPaintEvent* event) override;

private:
    void Tick();

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QTimer* tmrDefault = nullptr;
    };
    TUi m_ui;
};

class TCheckProgressWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit TCheckProgressWindow(QWidget* parent = nullptr);
    ~TCheckProgressWindow() override;

    // Disables the program's other visible top-level windows while it shows.
    void ShowCheckWindow();
    void CloseCheckWindow(); // re-enables them
    const QList<QPointer<QWidget>>& DisabledWindows() const { return m_disabled; }

private:
    void EnableWindows();
    QList<QPointer<QWidget>> m_disabled;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLabel* labText = nullptr;
    };
    TUi m_ui;
};

// The reminder and the notice share their way of showing: brought to the front when already shown, centred
// otherwise; Escape and the close box only hide them; F1 opens the help contents.
class TNoticeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TNoticeDialog(QWidget* parent = nullptr);
    void ShowNotice();
    void HideNotice();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
};

class TRemovedMailReminder final : public TNoticeDialog
{
    Q_OBJECT

public:
    explicit TRemovedMailReminder(QWidget* parent = nullptr);
    void ShowPopup() { ShowNotice(); }
    void HidePopup() { HideNotice(); }

signals:
    void YesChosen(); // the tray controller starts tmrPopup

private:
    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLabel* labText = nullptr;
        QPushButton* btnOK = nullptr;     // "&Yes"
        QPushButton* btnCancel = nullptr; // "&No"
    };
    TUi m_ui;
};

class TNewMailNotice final : public TNoticeDialog
{
    Q_OBJECT

public:
    explicit TNewMailNotice(QWidget* parent = nullptr);
    void ShowNewMessages(int count);
    void HideNotify() { HideNotice(); }

private:
    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLabel* labText = nullptr;
        QPushButton* btnClose = nullptr; // "OK"
    };
    TUi m_ui;
};

class TNewApprovalNotice final : public QDialog
{
    Q_OBJECT

public:
    explicit TNewApprovalNotice(QWidget* parent = nullptr);
    // A new window each time, deleted when closed.
    static TNewApprovalNotice* ShowNewAddress(const QString& address);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLabel* labText = nullptr;
        QLabel* labAddress = nullptr;
        QPushButton* btnClose = nullptr; // "OK"
    };
    TUi m_ui;
};
