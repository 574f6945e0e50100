/*
 * Builds the tray program's small windows and the helpers that lay them out and raise them.
 * NoticeLayout and AddButtons give each notice an icon beside a column of bold, wrapping texts,
 * with a centred row of buttons below. CentreOnScreen sizes a window to its layout before placing
 * it. TNoticeDialog is the base of the reminder and the new-mail notice: ShowNotice shows it or
 * raises it again, and Escape only hides it. The splash hides itself on a timer, the check window
 * disables the other top-level windows until it closes, and each approval notice is a new window
 * that is deleted when closed.
 */
#include "shell/NoticeWindows.h"

#include "shell/HtmlHelp.h"
#include "shell/TrayPictures.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Sift-Gate");

// Creates a bold, wrapping label owned by parent; its minimum width is 52 advances of 'x' in the
// bold font, so an advance of 7 pixels gives 364 pixels.
QLabel* BoldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    // Wide enough that a sentence of a notice stays on one line instead of wrapping after every few words.
    label->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) * 52);
    return label;
}

QLabel* IconLabel(QStyle::StandardPixmap icon, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The picture comes from the parent's current style and is rendered at 32 by 32 pixels.
    label->setPixmap(parent->style()->standardIcon(icon).pixmap(32, 32));
    // Keeps the icon level with the first line of text when the texts wrap to several lines.
    label->setAlignment(Qt::AlignTop);
    return label;
}

void CentreOnScreen(QWidget* window)
{
    // Sizes the window to its layout first, so the frame that is centred already has its final
    // size rather than a default one.
    window->adjustSize();
    // With no primary screen the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// The raise every notice does when it is shown: the window comes forward, before whatever the user works on.
void BringForward(QWidget* window)
{
    // Called with no main window to exclude, so an active modal dialog or popup is raised first;
    // the notice is raised after it and ends on top.
    BringModalToForeground();
    window->raise();
    window->activateWindow();
}

// Icon on the left, the texts on the right, the buttons centred below.
QVBoxLayout* NoticeLayout(QDialog* dialog, QStyle::StandardPixmap icon, QVBoxLayout*& texts)
{
    // The outer layout belongs to the dialog; the text column comes back through the reference so
    // callers add their labels beside the icon.
    auto* outer = new QVBoxLayout(dialog);
    auto* row = new QHBoxLayout;
    row->addWidget(IconLabel(icon, dialog));
    texts = new QVBoxLayout;
    // Stretch factor 1 gives the text column all the width the icon does not need.
    row->addLayout(texts, 1);
    outer->addLayout(row);
    return outer;
}

void AddButtons(QVBoxLayout* outer, std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    // Stretches on both sides centre the buttons, however many there are.
    row->addStretch();
    for (QPushButton* button : buttons)
        row->addWidget(button);
    row->addStretch();
    outer->addLayout(row);
}

} // namespace

// Prefers the active modal widget and falls back to an active popup; a hidden or disabled one, or
// the given main window, is left alone, and with none nothing happens.
void BringModalToForeground(const QWidget* mainWindow)
{
    // Num Lock taps have no meaning here: raising and activating is all a Linux window manager needs.
    QWidget* popup = QApplication::activeModalWidget();
    if (!popup)
        popup = QApplication::activePopupWidget();
    if (popup && popup != mainWindow && popup->isVisible() && popup->isEnabled()) {
        popup->raise();
        popup->activateWindow();
    }
}

// Frameless splash that stays on top; its picture is painted directly, and a single-shot timer
// hides it.
TSplashWindow::TSplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    m_ui.tmrDefault = new QTimer(this);
    setObjectName(QStringLiteral("frmSplash_SIFTGATE"));
    setFixedSize(474 + 6, 116 + 6); // client area plus the border of 3 on each side
    // 2500 ms after each show, Tick hides the window; single-shot, so it fires once per show.
    m_ui.tmrDefault->setInterval(2500);
    m_ui.tmrDefault->setSingleShot(true);
    connect(m_ui.tmrDefault, &QTimer::timeout, this, &TSplashWindow::Tick);

    // Tests and keyboard users find the controls by name.
    m_ui.tmrDefault->setObjectName(QStringLiteral("tmrDefault"));
}

void TSplashWindow::showEvent(QShowEvent* event)
{
    // The title is the object name set in the constructor.
    setWindowTitle(objectName());
    CentreOnScreen(this);
    // Starting the timer here measures the 2.5 seconds from each show, not from construction.
    m_ui.tmrDefault->start();
    QWidget::showEvent(event);
}

void TSplashWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole window is filled first; the picture then covers all but the 3-pixel ring.
    painter.fillRect(rect(), QColor(0, 0, 128)); // navy, also the border
    const QRect client = rect().adjusted(3, 3, -3, -3);
    // The picture is requested in device pixels: a 474 by 116 client at a ratio of 2 asks for 948
    // by 232, which is drawn down into the client rectangle.
    painter.drawPixmap(client, SplashPicture(client.size() * devicePixelRatioF()));
}

void TSplashWindow::Tick()
{
    m_ui.tmrDefault->stop();
    hide();
}

// Frameless tool window on top of the others while a check runs; ShowCheckWindow and
// CloseCheckWindow pair up around the check.
TCheckProgressWindow::TCheckProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Checking mail..."));
    setFixedSize(349, 72);
    auto* row = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    row->addWidget(icon);
    m_ui.labText = BoldLabel(QStringLiteral("Mail check in progress, please wait!"), this);
    m_ui.labText->setMinimumWidth(0); // the window has its fixed size
    row->addWidget(m_ui.labText, 1);
    // The palette's background is painted behind the icon and the text.
    setAutoFillBackground(true);

    // Tests and keyboard users find the controls by name.
    m_ui.labText->setObjectName(QStringLiteral("labText"));
}

// Deleting the window while it shows still gives the other windows back their input.
TCheckProgressWindow::~TCheckProgressWindow()
{
    EnableWindows(); // FormDestroy
}

void TCheckProgressWindow::ShowCheckWindow()
{
    // A second call while shown, or before the windows from a first call were re-enabled, does
    // nothing, so no window is recorded twice.
    if (isVisible() || !m_disabled.isEmpty())
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Only windows that are visible and enabled now are recorded, so a window disabled for
        // another reason stays disabled after EnableWindows.
        if (window != this && window->isVisible() && window->isEnabled()) {
            window->setEnabled(false);
            m_disabled.append(window);
        }
    }
    CentreOnScreen(this);
    show();
}

void TCheckProgressWindow::CloseCheckWindow()
{
    hide();
    EnableWindows();
}

void TCheckProgressWindow::EnableWindows()
{
    // The QPointer is null for a window deleted in the meantime, and that window is skipped.
    for (const QPointer<QWidget>& window : std::as_const(m_disabled))
        if (window)
            window->setEnabled(true);
    // Clearing lets the next ShowCheckWindow record afresh.
    m_disabled.clear();
}

// Asks whether to open the program window; the choice of Yes goes out through YesChosen, and its
// receiver decides what follows.
TRemovedMailReminder::TRemovedMailReminder(QWidget* parent) : TNoticeDialog(parent)
{
    QVBoxLayout* texts = nullptr;
    QVBoxLayout* outer = NoticeLayout(this, QStyle::SP_MessageBoxInformation, texts);
    m_ui.labText = BoldLabel(QStringLiteral("Please check the list of messages deleted by Sift-Gate.\n"
                                            "Would you like to open the program window now?"),
                             this);
    texts->addWidget(m_ui.labText);
    m_ui.btnOK = new QPushButton(QStringLiteral("&Yes"), this);
    m_ui.btnOK->setDefault(true);
    m_ui.btnCancel = new QPushButton(QStringLiteral("&No"), this);
    AddButtons(outer, {m_ui.btnOK, m_ui.btnCancel});
    connect(m_ui.btnOK, &QPushButton::clicked, this, [this] {
        emit YesChosen();
        HidePopup();
    });
    // No only hides the reminder and emits nothing.
    connect(m_ui.btnCancel, &QPushButton::clicked, this, &TRemovedMailReminder::HidePopup);

    // Tests and keyboard users find the controls by name.
    m_ui.labText->setObjectName(QStringLiteral("labText"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
}

TNoticeDialog::TNoticeDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kTitle);
    InstallHelpKey(this, [] { return QString(); });
}

void TNoticeDialog::ShowNotice()
{
    // Raises an active modal dialog or popup before this notice is shown or raised.
    BringModalToForeground();
    // When it is already shown, it is only raised and activated and keeps the place the user moved
    // it to; otherwise it is centred and shown, and showEvent raises it.
    if (isVisible()) {
        raise();
        activateWindow();
    } else {
        CentreOnScreen(this);
        show();
    }
}

void TNoticeDialog::HideNotice()
{
    if (isVisible())
        hide();
}

void TNoticeDialog::showEvent(QShowEvent* event)
{
    // The base handler runs first, so the window is shown before it is raised and activated.
    QDialog::showEvent(event);
    BringForward(this);
}

// Escape and the close box end here without QDialog::reject, so no result is set, rejected() is
// not emitted, and ShowNotice can show the same object again.
void TNoticeDialog::reject()
{
    HideNotice();
}

TNewMailNotice::TNewMailNotice(QWidget* parent) : TNoticeDialog(parent)
{
    QVBoxLayout* texts = nullptr;
    QVBoxLayout* outer = NoticeLayout(this, QStyle::SP_MessageBoxInformation, texts);
    // The text is set on each call of ShowNewMessages.
    m_ui.labText = BoldLabel(QString(), this);
    texts->addWidget(m_ui.labText);
    m_ui.btnClose = new QPushButton(QStringLiteral("OK"), this);
    m_ui.btnClose->setDefault(true);
    AddButtons(outer, {m_ui.btnClose});
    connect(m_ui.btnClose, &QPushButton::clicked, this, &TNewMailNotice::HideNotify);

    // Tests and keyboard users find the controls by name.
    m_ui.labText->setObjectName(QStringLiteral("labText"));
    m_ui.btnClose->setObjectName(QStringLiteral("btnClose"));
}

void TNewMailNotice::ShowNewMessages(int count)
{
    // Counts below 2 take the singular text; 3 gives "You have received 3 new messages!".
    m_ui.labText->setText(count < 2 ? QStringLiteral("You have received 1 new message!")
                                    : QStringLiteral("You have received %1 new messages!").arg(count));
    // Shown, or raised with the new text when it is already on screen.
    ShowNotice();
}

// A notice naming one newly approved sender; unlike TNoticeDialog it is not reused.
TNewApprovalNotice::TNewApprovalNotice(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kTitle);
    // The OK button calls close, which deletes the window, so the pointer ShowNewAddress returns
    // is only valid until then.
    setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout* texts = nullptr;
    QVBoxLayout* outer = NoticeLayout(this, QStyle::SP_MessageBoxInformation, texts);
    m_ui.labText = BoldLabel(
        QStringLiteral("A new message with valid code has arrived from the following address:"), this);
    m_ui.labAddress = BoldLabel(QString(), this);
    // The address can be selected with the mouse and copied.
    m_ui.labAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_ui.labText);
    texts->addWidget(m_ui.labAddress);
    m_ui.btnClose = new QPushButton(QStringLiteral("OK"), this);
    m_ui.btnClose->setDefault(true);
    AddButtons(outer, {m_ui.btnClose});
    connect(m_ui.btnClose, &QPushButton::clicked, this, &QDialog::close);
    InstallHelpKey(this, [] { return QString(); });

    // Tests and keyboard users find the controls by name.
    m_ui.labText->setObjectName(QStringLiteral("labText"));
    m_ui.labAddress->setObjectName(QStringLiteral("labAddress"));
    m_ui.btnClose->setObjectName(QStringLiteral("btnClose"));
}

TNewApprovalNotice* TNewApprovalNotice::ShowNewAddress(const QString& address)
{
    // No parent: each notice is its own top-level window, so several can be open at once.
    auto* window = new TNewApprovalNotice;
    window->m_ui.labAddress->setText(address);
    BringModalToForeground();
    CentreOnScreen(window);
    window->show();
    return window;
}

// As in TNoticeDialog, the base handler shows the window first, and then it is brought forward.
void TNewApprovalNotice::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    BringForward(this);
}
