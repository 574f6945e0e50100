/*
 * A settings dialog that edits working copies of the configuration, approved addresses, approved
 * domains and mail accounts, all taken from the controller. Nothing reaches the controller until
 * OK, when ConfirmChanges writes every copy back and saves. The one exception is blocking an
 * address, which writes to the live code store at once. The four lists are TListCopyModel views
 * that read counts and texts from the copies through callbacks, so after each edit the list is
 * refilled with a model reset. SharedOnChange keeps a row selected in every non-empty list and
 * sets the buttons from the selection count. The Select all and Delete shortcuts act on whichever
 * list has the focus.
 */
#include "ui/SettingsWindow.h"

#include "engine/LogOperations.h"
#include "import/AddressImport.h"
#include "shell/AutoRun.h"
#include "shell/DialogRunner.h"
#include "shell/HtmlHelp.h"
#include "shell/MessageDialogs.h"
#include "shell/TrayController.h"
#include "storage/ApprovedLists.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"
#include "ui/AccountDialog.h"
#include "ui/ApprovedAddressDialog.h"
#include "ui/ApprovedDomainDialog.h"
#include "ui/KeywordDialog.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

// One column over a working copy: the view asks for the rows it paints, so refilling a list of thousands of
// addresses is a model reset, not thousands of inserted items.
class TListCopyModel final : public QAbstractListModel
{
public:
    // Both callbacks run on every row-count query and every paint. They capture the window, so the
    // model must not outlive the working copies they read.
    TListCopyModel(const QString& title, std::function<int()> count, std::function<QString(int)> text,
                   QObject* parent)
        : QAbstractListModel(parent), m_title(title), m_count(std::move(count)), m_text(std::move(text))
    {
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A flat list: no row has children.
        return parent.isValid() ? 0 : m_count();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The row check guards against a copy that shrank before the next Reset.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_count())
            return {};
        return m_text(index.row());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_title;
        return {};
    }
    // Nothing changes between begin and end: the copy has already changed, and the reset only
    // makes views re-read the count and drop their selection.
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    QString m_title;
    std::function<int()> m_count;
    std::function<QString(int)> m_text;
};

namespace {

QLabel* BoldText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Word wrap lets long headings fit the dialog's fixed width.
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // With a buddy, the & mnemonic in the caption moves the focus to that control.
    label->setBuddy(buddy);
    return label;
}

QComboBox* ChoiceList(const QStringList& items, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->addItems(items);
    return list;
}

// The selected rows, in ascending order.
QList<int> SelectedRows(const QAbstractItemView* list)
{
    QList<int> rows;
    // selectedRows yields one column-0 index per fully selected row, in selection order; hence the
    // sort.
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int FirstSelectedRow(const QAbstractItemView* list)
{
    const QList<int> rows = SelectedRows(list);
    // Gives -1 when nothing is selected; the Properties handlers then return early.
    return rows.isEmpty() ? -1 : rows.first();
}

void SelectRow(QAbstractItemView* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    // Replaces the selection with the whole row and makes it current, so the keyboard continues
    // from there.
    list->selectionModel()->setCurrentIndex(index,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->scrollTo(index);
}

// A stored choice outside a list shows no item; storing keeps the value unless the user picked one.
int StoredIndex(const QComboBox* list, int stored)
{
    // FormShow sets -1 when the stored value is past the list. For example, ProgramMode 5 with
    // three items shows no item and stores 5 back unless the user picks one.
    return list->currentIndex() >= 0 ? list->currentIndex() : stored;
}

void ShowError(const QString& message)
{
    ShowMessageDialog(message, TMsgDlgType::Error, mbOK);
}

bool Confirmed(const QString& question)
{
    // Only Yes counts; Cancel or closing the box means no.
    return ShowMessageDialog(question, TMsgDlgType::Confirmation, mbYes | mbCancel) == mrYes;
}

bool ConfirmedWithOk(QDialog& dialog)
{
    return ExecDialog(dialog) == QDialog::Accepted;
}

} // namespace

TSettingsWindow::TSettingsWindow(TTrayController& dm, QWidget* parent)
    : QDialog(parent), m_dm(dm), m_config(std::make_unique<TConfigSettings>()),
      // The copy removes no sender traces on Add: they go when OK confirms the new addresses.
      m_addresses(std::make_unique<TApprovedAddresses>(nullptr, ShowError)),
      m_domains(std::make_unique<TApprovedDomains>(ShowError)), m_accounts(std::make_unique<TMailAccounts>())
{
    // Each working copy starts as an Assign of the live object. Cancel simply drops the copies
    // with the window.
    m_config->Assign(m_dm.Config());
    m_addresses->Assign(m_dm.ApprovedAddresses());
    m_domains->Assign(m_dm.ApprovedDomains());
    m_accounts->Assign(m_dm.MailAccounts());

    // The models exist before the pages because CreateList hands each one to its view. Their
    // lambdas read the copies, which were filled just above.
    m_accountsModel = new TListCopyModel(
        tr("E-mail address"), [this] { return m_accounts->Count(); },
        [this](int row) { return m_accounts->Items(row).MailAddress(); }, this);
    m_addressesModel = new TListCopyModel(
        tr("E-mail address"), [this] { return m_addresses->Count(); },
        [this](int row) { return m_addresses->Items(row).Address(); }, this);
    m_domainsModel = new TListCopyModel(
        tr("Domain"), [this] { return m_domains->Count(); },
        [this](int row) { return m_domains->Items(row).Value(); }, this);
    m_wordsModel = new TListCopyModel(
        tr("Keyword"), [this] { return m_config->AcceptedWords().Count(); },
        [this](int row) { return m_config->AcceptedWords().Items(row); }, this);

    setWindowTitle(tr("Settings"));
    m_ui.pcDefault = new QTabWidget(this);
    m_ui.pcDefault->setUsesScrollButtons(false); // every tab stays in sight
    m_ui.pcDefault->addTab(CreateGeneralPage(), tr(" General "));
    m_ui.pcDefault->addTab(CreateAccountsPage(), tr(" Mail accounts "));
    m_ui.pcDefault->addTab(CreateAddressesPage(), tr(" Address list "));
    m_ui.pcDefault->addTab(CreateDomainsPage(), tr(" Domain list "));
    m_ui.pcDefault->addTab(CreateAcceptedWordsPage(), tr(" Keywords "));

    auto* buttons = new QDialogButtonBox(this);
    m_ui.btnOK = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    m_ui.btnCancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_ui.btnOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_ui.pcDefault);
    layout->addWidget(buttons);
    // The layout's size, but no smaller than 348 by 378.
    setFixedSize(sizeHint().expandedTo(QSize(348, 378)));

    connect(m_ui.btnOK, &QPushButton::clicked, this, &TSettingsWindow::ConfirmChanges);
    connect(m_ui.btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Changing tabs or the popup box re-runs SharedOnChange, which keeps selections and enabled
    // states current.
    connect(m_ui.pcDefault, &QTabWidget::currentChanged, this, &TSettingsWindow::SharedOnChange);
    connect(m_ui.cbPopupEnabled, &QCheckBox::toggled, this, &TSettingsWindow::SharedOnChange);
    // This comes after the pages because UpdateHotkeys compares the focus with the four lists.
    CreateHotkeys();
    // The F1 topic follows the tab shown when the key is pressed.
    InstallHelpKey(this, [this] { return CurrentHelpTopic(); });
    // Fills every control from the copies only after all widgets and connections exist.
    FormShow();

    // Tests and keyboard users find the controls by name.
    m_ui.pcDefault->setObjectName(QStringLiteral("pcDefault"));
    m_ui.tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    m_ui.tsAccounts->setObjectName(QStringLiteral("tsAccounts"));
    m_ui.tsAddresses->setObjectName(QStringLiteral("tsAddresses"));
    m_ui.tsDomains->setObjectName(QStringLiteral("tsDomains"));
    m_ui.tsAcceptedWords->setObjectName(QStringLiteral("tsAcceptedWords"));
    m_ui.cbAutoStart->setObjectName(QStringLiteral("cbAutoStart"));
    m_ui.cbPopupEnabled->setObjectName(QStringLiteral("cbPopupEnabled"));
    m_ui.cbPopupCount->setObjectName(QStringLiteral("cbPopupCount"));
    m_ui.cbPopupDays->setObjectName(QStringLiteral("cbPopupDays"));
    m_ui.cbNotifyEnabled->setObjectName(QStringLiteral("cbNotifyEnabled"));
    m_ui.cbProgramMode->setObjectName(QStringLiteral("cbProgramMode"));
    m_ui.cbMailLanguage->setObjectName(QStringLiteral("cbMailLanguage"));
    m_ui.lvAccounts->setObjectName(QStringLiteral("lvAccounts"));
    m_ui.btnAddAccount->setObjectName(QStringLiteral("btnAddAccount"));
    m_ui.btnDeleteAccount->setObjectName(QStringLiteral("btnDeleteAccount"));
    m_ui.btnEditAccount->setObjectName(QStringLiteral("btnEditAccount"));
    m_ui.cbCheckTime->setObjectName(QStringLiteral("cbCheckTime"));
    m_ui.lvEnabledAddresses->setObjectName(QStringLiteral("lvEnabledAddresses"));
    m_ui.btnAddEnabledAddress->setObjectName(QStringLiteral("btnAddEnabledAddress"));
    m_ui.btnDeleteEnabledAddress->setObjectName(QStringLiteral("btnDeleteEnabledAddress"));
    m_ui.btnEditEnabledAddress->setObjectName(QStringLiteral("btnEditEnabledAddress"));
    m_ui.btnImportEnabledAddress->setObjectName(QStringLiteral("btnImportEnabledAddress"));
    m_ui.btnAddToBlackList->setObjectName(QStringLiteral("btnAddToBlackList"));
    m_ui.btnEnableDomain->setObjectName(QStringLiteral("btnEnableDomain"));
    m_ui.cbImportMode->setObjectName(QStringLiteral("cbImportMode"));
    m_ui.lvEnabledDomains->setObjectName(QStringLiteral("lvEnabledDomains"));
    m_ui.btnAddEnabledDomain->setObjectName(QStringLiteral("btnAddEnabledDomain"));
    m_ui.btnDeleteEnabledDomain->setObjectName(QStringLiteral("btnDeleteEnabledDomain"));
    m_ui.btnEditEnabledDomain->setObjectName(QStringLiteral("btnEditEnabledDomain"));
    m_ui.lvAcceptedWords->setObjectName(QStringLiteral("lvAcceptedWords"));
    m_ui.btnAddAcceptedWord->setObjectName(QStringLiteral("btnAddAcceptedWord"));
    m_ui.btnDeleteAcceptedWord->setObjectName(QStringLiteral("btnDeleteAcceptedWord"));
    m_ui.btnEditAcceptedWord->setObjectName(QStringLiteral("btnEditAcceptedWord"));
    m_ui.btnOK->setObjectName(QStringLiteral("btnOK"));
    m_ui.btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_ui.aiSelectAll->setObjectName(QStringLiteral("aiSelectAll"));
    m_ui.aiDeleteItem->setObjectName(QStringLiteral("aiDeleteItem"));
}

TSettingsWindow::~TSettingsWindow()
{
    // The base destructor hides the window, which moves the focus: no slot of this part may run then.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // The lists read the working copies until they are gone: they go first.
    delete m_ui.pcDefault;
    // m_ui keeps no pointer to the deleted tab widget.
    m_ui.pcDefault = nullptr;
}

QString TSettingsWindow::CurrentHelpTopic() const
{
    // The tab index is 0-based and the topic 1-based: the third tab (index 2) gives "2_3".
    return QStringLiteral("2_%1").arg(m_ui.pcDefault->currentIndex() + 1);
}

// ---- Pages ----

QWidget* TSettingsWindow::CreateGeneralPage()
{
    // Pages are created without a parent; addTab reparents them to the tab widget.
    m_ui.tsGeneral = new QWidget;
    auto* layout = new QVBoxLayout(m_ui.tsGeneral);
    layout->addWidget(BoldText(tr("Basic settings."), m_ui.tsGeneral));
    m_ui.cbAutoStart = new QCheckBox(tr("&Automatic program start at login"), m_ui.tsGeneral);
    m_ui.cbPopupEnabled = new QCheckBox(tr("Notification of &deleted messages is displayed"), m_ui.tsGeneral);
    m_ui.cbPopupCount = ChoiceList(
        {tr("at each deleted message"), tr("after 2 deleted messages"), tr("after 3 deleted messages"),
         tr("after 5 deleted messages"), tr("after 10 deleted messages"), tr("after 20 deleted messages"),
         tr("after 30 deleted messages"), tr("after 50 deleted messages"), tr("after 100 deleted messages")},
        m_ui.tsGeneral);
    m_ui.cbPopupDays = ChoiceList({tr("every day"), tr("every 2 days"), tr("every 3 days"),
                                   tr("every 5 days"), tr("every 7 days"), tr("every 10 days"),
                                   tr("every 15 days"), tr("every 20 days"), tr("every 30 days")},
                                  m_ui.tsGeneral);
    m_ui.cbNotifyEnabled = new QCheckBox(tr("Notification of &new admitted messages"), m_ui.tsGeneral);
    m_ui.cbProgramMode = ChoiceList({tr("Delete spam and send code automatically"),
                                     tr("Delete spam automatically, send code manually"),
                                     tr("Delete spam and send code manually")},
                                    m_ui.tsGeneral);
    m_ui.cbMailLanguage = new QComboBox(m_ui.tsGeneral);
    // Stays hidden, but FormShow still fills it and StoreGeneralSettings stores its choice back,
    // so the stored language survives OK.
    m_ui.cbMailLanguage->hide();

    layout->addWidget(m_ui.cbAutoStart);
    layout->addWidget(m_ui.cbPopupEnabled);
    auto* popup = new QHBoxLayout;
    popup->addSpacing(20); // under the check box's text
    popup->addWidget(m_ui.cbPopupCount, 1);
    popup->addWidget(new QLabel(tr("or"), m_ui.tsGeneral));
    popup->addWidget(m_ui.cbPopupDays, 1);
    layout->addLayout(popup);
    layout->addWidget(m_ui.cbNotifyEnabled);
    layout->addSpacing(8);
    layout->addWidget(Caption(tr("&Protection mode:"), m_ui.cbProgramMode, m_ui.tsGeneral));
    layout->addWidget(m_ui.cbProgramMode);
    layout->addStretch();
    return m_ui.tsGeneral;
}

QTreeView* TSettingsWindow::CreateList(TListCopyModel* model)
{
    // Created without a parent; the page layout reparents it.
    auto* list = new QTreeView;
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    // Extended selection lets Remove and Block address act on several rows at once.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(true);
    // The selection stays visible when the list loses the focus.
    QPalette palette = list->palette();
    // Copies the active highlight colours into the inactive group.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list->setPalette(palette);

    // Both clicked and selectionChanged run SharedOnChange. Its m_updating guard stops the nested
    // call caused by its own SelectRow.
    connect(list, &QAbstractItemView::clicked, this, &TSettingsWindow::SharedOnChange);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TSettingsWindow::SharedOnChange);
    connect(list, &QAbstractItemView::doubleClicked, this,
            [this, list](const QModelIndex& index) { ListDoubleClicked(list, index); });
    return list;
}

namespace {

// A list with its buttons in a column on the right.
QHBoxLayout* ListWithButtons(QTreeView* list, const QList<QPushButton*>& buttons)
{
    auto* column = new QVBoxLayout;
    for (QPushButton* button : buttons)
        column->addWidget(button);
    column->addStretch();
    auto* row = new QHBoxLayout;
    // The list takes the row's extra width. The stretch at the bottom of the column keeps the
    // buttons at the top.
    row->addWidget(list, 1);
    row->addLayout(column);
    return row;
}

} // namespace

QWidget* TSettingsWindow::CreateAccountsPage()
{
    m_ui.tsAccounts = new QWidget;
    auto* layout = new QVBoxLayout(m_ui.tsAccounts);
    layout->addWidget(BoldText(tr("Mail account settings."), m_ui.tsAccounts));
    m_ui.lvAccounts = CreateList(m_accountsModel);
    m_ui.btnAddAccount = new QPushButton(tr("&Add"), m_ui.tsAccounts);
    m_ui.btnDeleteAccount = new QPushButton(tr("&Remove"), m_ui.tsAccounts);
    m_ui.btnEditAccount = new QPushButton(tr("&Properties"), m_ui.tsAccounts);
    // Stretch factor 1 gives the list the page's spare height.
    layout->addLayout(
        ListWithButtons(m_ui.lvAccounts, {m_ui.btnAddAccount, m_ui.btnDeleteAccount, m_ui.btnEditAccount}),
        1);
    // Values in minutes. TSettingChoices converts between the stored time and the item position.
    m_ui.cbCheckTime =
        ChoiceList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("5"),
                    QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("30"),
                    QStringLiteral("45"), QStringLiteral("60"), QStringLiteral("120"), QStringLiteral("180"),
                    QStringLiteral("240")},
                   m_ui.tsAccounts);
    auto* checkTime = new QHBoxLayout;
    checkTime->addWidget(Caption(tr("&Check for mail every"), m_ui.cbCheckTime, m_ui.tsAccounts));
    checkTime->addWidget(m_ui.cbCheckTime);
    checkTime->addWidget(new QLabel(tr("minutes"), m_ui.tsAccounts));
    checkTime->addStretch();
    layout->addLayout(checkTime);

    connect(m_ui.btnAddAccount, &QPushButton::clicked, this, &TSettingsWindow::AddAccount);
    connect(m_ui.btnDeleteAccount, &QPushButton::clicked, this, &TSettingsWindow::RemoveAccounts);
    connect(m_ui.btnEditAccount, &QPushButton::clicked, this, &TSettingsWindow::EditAccount);
    return m_ui.tsAccounts;
}

QWidget* TSettingsWindow::CreateAddressesPage()
{
    m_ui.tsAddresses = new QWidget;
    auto* layout = new QVBoxLayout(m_ui.tsAddresses);
    layout->addWidget(
        BoldText(tr("E-mail from the following addresses will always be admitted."), m_ui.tsAddresses));
    m_ui.lvEnabledAddresses = CreateList(m_addressesModel);
    m_ui.btnAddEnabledAddress = new QPushButton(tr("&Add"), m_ui.tsAddresses);
    m_ui.btnDeleteEnabledAddress = new QPushButton(tr("&Remove"), m_ui.tsAddresses);
    m_ui.btnEditEnabledAddress = new QPushButton(tr("&Properties"), m_ui.tsAddresses);
    m_ui.btnImportEnabledAddress = new QPushButton(tr("&Import"), m_ui.tsAddresses);
    m_ui.btnAddToBlackList = new QPushButton(tr("&Block address"), m_ui.tsAddresses);
    m_ui.btnEnableDomain = new QPushButton(tr("Approve &domain"), m_ui.tsAddresses);
    layout->addLayout(
        ListWithButtons(m_ui.lvEnabledAddresses,
                        {m_ui.btnAddEnabledAddress, m_ui.btnDeleteEnabledAddress, m_ui.btnEditEnabledAddress,
                         m_ui.btnImportEnabledAddress, m_ui.btnAddToBlackList, m_ui.btnEnableDomain}),
        1);
    // The item's position is stored directly as the import mode.
    m_ui.cbImportMode = ChoiceList({tr("No automatic import"), tr("Import address book at startup"),
                                    tr("Import all addresses at startup")},
                                   m_ui.tsAddresses);
    auto* importMode = new QHBoxLayout;
    importMode->addWidget(Caption(tr("A&utomatic import:"), m_ui.cbImportMode, m_ui.tsAddresses));
    importMode->addWidget(m_ui.cbImportMode, 1);
    layout->addLayout(importMode);

    connect(m_ui.btnAddEnabledAddress, &QPushButton::clicked, this, &TSettingsWindow::AddApprovedAddress);
    connect(m_ui.btnDeleteEnabledAddress, &QPushButton::clicked, this,
            &TSettingsWindow::RemoveApprovedAddresses);
    connect(m_ui.btnEditEnabledAddress, &QPushButton::clicked, this, &TSettingsWindow::EditApprovedAddress);
    connect(m_ui.btnImportEnabledAddress, &QPushButton::clicked, this,
            &TSettingsWindow::ImportApprovedAddresses);
    connect(m_ui.btnAddToBlackList, &QPushButton::clicked, this, &TSettingsWindow::RejectSelectedAddresses);
    connect(m_ui.btnEnableDomain, &QPushButton::clicked, this,
            &TSettingsWindow::ApproveDomainOfSelectedAddress);
    return m_ui.tsAddresses;
}

QWidget* TSettingsWindow::CreateDomainsPage()
{
    m_ui.tsDomains = new QWidget;
    auto* layout = new QVBoxLayout(m_ui.tsDomains);
    layout->addWidget(
        BoldText(tr("E-mail from the following domains will always be admitted."), m_ui.tsDomains));
    m_ui.lvEnabledDomains = CreateList(m_domainsModel);
    m_ui.btnAddEnabledDomain = new QPushButton(tr("&Add"), m_ui.tsDomains);
    m_ui.btnDeleteEnabledDomain = new QPushButton(tr("&Remove"), m_ui.tsDomains);
    m_ui.btnEditEnabledDomain = new QPushButton(tr("&Properties"), m_ui.tsDomains);
    layout->addLayout(
        ListWithButtons(m_ui.lvEnabledDomains,
                        {m_ui.btnAddEnabledDomain, m_ui.btnDeleteEnabledDomain, m_ui.btnEditEnabledDomain}),
        1);

    connect(m_ui.btnAddEnabledDomain, &QPushButton::clicked, this, &TSettingsWindow::AddApprovedDomain);
    connect(m_ui.btnDeleteEnabledDomain, &QPushButton::clicked, this,
            &TSettingsWindow::RemoveApprovedDomains);
    connect(m_ui.btnEditEnabledDomain, &QPushButton::clicked, this, &TSettingsWindow::EditApprovedDomain);
    return m_ui.tsDomains;
}

QWidget* TSettingsWindow::CreateAcceptedWordsPage()
{
    m_ui.tsAcceptedWords = new QWidget;
    auto* layout = new QVBoxLayout(m_ui.tsAcceptedWords);
    layout->addWidget(
        BoldText(tr("If any of the following keywords occur in the subject line, the message will "
                    "be admitted."),
                 m_ui.tsAcceptedWords));
    m_ui.lvAcceptedWords = CreateList(m_wordsModel);
    m_ui.btnAddAcceptedWord = new QPushButton(tr("&Add"), m_ui.tsAcceptedWords);
    m_ui.btnDeleteAcceptedWord = new QPushButton(tr("&Remove"), m_ui.tsAcceptedWords);
    m_ui.btnEditAcceptedWord = new QPushButton(tr("&Properties"), m_ui.tsAcceptedWords);
    layout->addLayout(
        ListWithButtons(m_ui.lvAcceptedWords,
                        {m_ui.btnAddAcceptedWord, m_ui.btnDeleteAcceptedWord, m_ui.btnEditAcceptedWord}),
        1);

    connect(m_ui.btnAddAcceptedWord, &QPushButton::clicked, this, &TSettingsWindow::AddKeyword);
    connect(m_ui.btnDeleteAcceptedWord, &QPushButton::clicked, this, &TSettingsWindow::RemoveKeywords);
    connect(m_ui.btnEditAcceptedWord, &QPushButton::clicked, this, &TSettingsWindow::EditKeyword);
    return m_ui.tsAcceptedWords;
}

void TSettingsWindow::CreateHotkeys()
{
    m_ui.aiSelectAll = new QAction(tr("Select all"), this);
    m_ui.aiSelectAll->setShortcut(QKeySequence::SelectAll);
    m_ui.aiDeleteItem = new QAction(tr("Remove"), this);
    m_ui.aiDeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
    for (QAction* action : {m_ui.aiSelectAll, m_ui.aiDeleteItem}) {
        // The window context makes Ctrl+A and Delete work from anywhere in the dialog.
        // UpdateHotkeys enables them only while one of the four lists has the focus.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(m_ui.aiSelectAll, &QAction::triggered, this, &TSettingsWindow::SelectAllEntries);
    connect(m_ui.aiDeleteItem, &QAction::triggered, this, &TSettingsWindow::DeleteSelectedEntries);
    // Disconnected in the destructor before the base class hides the window.
    connect(qApp, &QApplication::focusChanged, this, &TSettingsWindow::UpdateHotkeys);
    // Sets the initial enabled state, before any focus change.
    UpdateHotkeys();
}

// ---- Filling and storing ----

void TSettingsWindow::FormShow()
{
    // -1 selects nothing here. SharedOnChange at the end then selects the first row of each
    // non-empty list.
    RefillAccounts(-1);
    RefillAddresses(-1);
    RefillDomains(-1);
    RefillAcceptedWords(-1);

    const TGeneralParameters& general = m_config->GeneralParameters();
    // Read from the system, not the copy, and kept so that OK can tell whether the user changed
    // the box.
    m_autoStartShown = IsAutoStartSet();
    m_ui.cbAutoStart->setChecked(m_autoStartShown);
    // The items are appended, so FormShow is meant to run once; the constructor is its only caller
    // here.
    m_ui.cbMailLanguage->addItems(m_config->ChallengeTemplates().GetLanguageNames());
    // An index past the list gives -1, meaning no item, and StoredIndex later keeps the stored
    // value.
    m_ui.cbMailLanguage->setCurrentIndex(
        general.MailLanguage() < m_ui.cbMailLanguage->count() ? general.MailLanguage() : -1);
    m_ui.cbNotifyEnabled->setChecked(general.NotifyEnabled());
    m_ui.cbProgramMode->setCurrentIndex(
        general.ProgramMode() < m_ui.cbProgramMode->count() ? general.ProgramMode() : -1);
    m_ui.cbPopupEnabled->setChecked(general.PopupEnabled());
    // These three positions come from TSettingChoices rather than being used as stored values.
    m_ui.cbPopupCount->setCurrentIndex(TSettingChoices::PositionOfPopupCount(general.PopupCount()));
    m_ui.cbPopupDays->setCurrentIndex(TSettingChoices::PositionOfPopupDays(general.PopupDays()));
    m_ui.cbCheckTime->setCurrentIndex(TSettingChoices::PositionOfCheckTime(general.CheckTime()));
    m_ui.cbImportMode->setCurrentIndex(
        general.ImportMode() < m_ui.cbImportMode->count() ? general.ImportMode() : -1);
    // The dialog always opens on the General tab.
    m_ui.pcDefault->setCurrentWidget(m_ui.tsGeneral);
    SharedOnChange();
}

void TSettingsWindow::StoreGeneralSettings()
{
    // Writes into the working copy, not the live configuration.
    TGeneralParameters& general = m_config->GeneralParameters();
    general.SetMailLanguage(StoredIndex(m_ui.cbMailLanguage, general.MailLanguage()));
    general.SetImportMode(std::uint8_t(StoredIndex(m_ui.cbImportMode, general.ImportMode())));
    general.SetNotifyEnabled(m_ui.cbNotifyEnabled->isChecked());
    general.SetProgramMode(std::uint8_t(StoredIndex(m_ui.cbProgramMode, general.ProgramMode())));
    general.SetPopupEnabled(m_ui.cbPopupEnabled->isChecked());
    // These three pass the current position, -1 included, straight to the TSettingChoices
    // conversions.
    general.SetPopupCount(TSettingChoices::PopupCountFromPosition(m_ui.cbPopupCount->currentIndex()));
    general.SetPopupDays(TSettingChoices::PopupDaysFromPosition(m_ui.cbPopupDays->currentIndex()));
    general.SetCheckTime(TSettingChoices::CheckTimeFromPosition(m_ui.cbCheckTime->currentIndex()));
}

void TSettingsWindow::ConfirmChanges()
{
    // Runs first so the configuration copy assigned below already holds the General tab.
    StoreGeneralSettings();
    // Only a change of the box touches the autostart entry: an entry of another copy of the program, shown
    // as off, stays as it is.
    if (m_ui.cbAutoStart->isChecked() != m_autoStartShown)
        SetAutoStart(m_ui.cbAutoStart->isChecked());
    // Order: configuration, addresses, domains, accounts, then one SaveAll before the dialog
    // closes with accept.
    m_dm.Config().Assign(*m_config);
    // Unlike the other copies, the addresses go through TLogOperations on the controller's core
    // rather than a plain Assign.
    TLogOperations(m_dm.Core()).AdoptApprovedAddresses(*m_addresses);
    m_dm.ApprovedDomains().Assign(*m_domains);
    m_dm.MailAccounts().Assign(*m_accounts);
    m_dm.SaveAll();
    accept();
}

// ---- Lists ----

void TSettingsWindow::Refill(QTreeView* list, TListCopyModel* model, int position)
{
    // The reset drops the selection. Position p is 1-based and selects row p - 1. A position of 0,
    // -1 or past the end selects nothing, and SharedOnChange then selects row 0. After removing
    // rows 2 and 5, the refill gets 2 and selects row 1, the row above the first one removed.
    model->Reset();
    if (position >= 1 && position - 1 < model->rowCount())
        SelectRow(list, position - 1);
    SharedOnChange();
}

// The "&Remove" buttons: after the question, the selected rows go last first (the positions of the others
// stay valid), and the list is refilled at the first of them.
void TSettingsWindow::RemoveSelectedRows(QTreeView* list, const QString& question,
                                         const std::function<void(int)>& remove,
                                         const std::function<void(int)>& refill)
{
    const QList<int> rows = SelectedRows(list);
    // Nothing is selected, or the user did not answer Yes: nothing changes.
    if (rows.isEmpty() || !Confirmed(question))
        return;
    // Removing from the bottom up keeps the lower indices valid. For rows {1, 3}, row 3 goes
    // first, and row 1 is still the same entry.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        remove(*row);
    refill(rows.first());
}

void TSettingsWindow::RefillAccounts(int position)
{
    Refill(m_ui.lvAccounts, m_accountsModel, position);
}

void TSettingsWindow::RefillAddresses(int position)
{
    Refill(m_ui.lvEnabledAddresses, m_addressesModel, position);
}

void TSettingsWindow::RefillDomains(int position)
{
    Refill(m_ui.lvEnabledDomains, m_domainsModel, position);
}

void TSettingsWindow::RefillAcceptedWords(int position)
{
    Refill(m_ui.lvAcceptedWords, m_wordsModel, position);
}

void TSettingsWindow::SharedOnChange()
{
    // The guard matters because SelectRow below emits selectionChanged, which is connected back to
    // this method.
    if (m_updating)
        return;
    m_updating = true;
    struct TListButtons
    {
        QTreeView* list;
        QPushButton* add;
        QPushButton* remove;
        QPushButton* properties;
    };
    const TListButtons lists[] = {
        {m_ui.lvAccounts, m_ui.btnAddAccount, m_ui.btnDeleteAccount, m_ui.btnEditAccount},
        {m_ui.lvEnabledAddresses, m_ui.btnAddEnabledAddress, m_ui.btnDeleteEnabledAddress,
         m_ui.btnEditEnabledAddress},
        {m_ui.lvEnabledDomains, m_ui.btnAddEnabledDomain, m_ui.btnDeleteEnabledDomain,
         m_ui.btnEditEnabledDomain},
        {m_ui.lvAcceptedWords, m_ui.btnAddAcceptedWord, m_ui.btnDeleteAcceptedWord, m_ui.btnEditAcceptedWord},
    };
    for (const TListButtons& entry : lists) {
        // Every non-empty list always keeps a selection, so Properties is available whenever the
        // list has rows.
        if (entry.list->model()->rowCount() > 0 && !entry.list->selectionModel()->hasSelection())
            SelectRow(entry.list, 0);
        const qsizetype selected = entry.list->selectionModel()->selectedRows().size();
        // Button rule by selection count: with 0, only Add; with 1, all three; with 2 or more,
        // only Remove.
        entry.add->setEnabled(selected <= 1);
        entry.remove->setEnabled(selected >= 1);
        entry.properties->setEnabled(selected == 1);
        if (entry.list == m_ui.lvEnabledAddresses) {
            // The address page's extra buttons: Approve domain needs exactly one row, Block
            // address at least one.
            m_ui.btnEnableDomain->setEnabled(selected == 1);
            m_ui.btnAddToBlackList->setEnabled(selected >= 1);
        }
    }
    // The two popup choices are active only while their check box is on.
    m_ui.cbPopupCount->setEnabled(m_ui.cbPopupEnabled->isChecked());
    m_ui.cbPopupDays->setEnabled(m_ui.cbPopupEnabled->isChecked());
    m_updating = false;
}

void TSettingsWindow::ListDoubleClicked(QTreeView* list, const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Runs first so the buttons match the selection the double click just made; Properties is
    // pressed only if that leaves it enabled.
    SharedOnChange();
    // Any list other than the first three falls to the keyword button.
    QPushButton* properties = list == m_ui.lvAccounts           ? m_ui.btnEditAccount
                              : list == m_ui.lvEnabledAddresses ? m_ui.btnEditEnabledAddress
                              : list == m_ui.lvEnabledDomains   ? m_ui.btnEditEnabledDomain
                                                                : m_ui.btnEditAcceptedWord;
    if (properties->isEnabled())
        properties->click();
}

QTreeView* TSettingsWindow::FocusedList() const
{
    // A list counts only when it holds the focus itself; a focused button on its page does not.
    QWidget* focus = QApplication::focusWidget();
    for (QTreeView* list :
         {m_ui.lvAccounts, m_ui.lvEnabledAddresses, m_ui.lvEnabledDomains, m_ui.lvAcceptedWords})
        if (focus == list)
            return list;
    return nullptr;
}

QPushButton* TSettingsWindow::RemoveButtonOf(const QTreeView* list) const
{
    if (list == m_ui.lvAccounts)
        return m_ui.btnDeleteAccount;
    if (list == m_ui.lvEnabledAddresses)
        return m_ui.btnDeleteEnabledAddress;
    if (list == m_ui.lvEnabledDomains)
        return m_ui.btnDeleteEnabledDomain;
    // Any list not matched above gets the keyword button.
    return m_ui.btnDeleteAcceptedWord;
}

void TSettingsWindow::UpdateHotkeys()
{
    const bool listFocused = FocusedList() != nullptr;
    m_ui.aiSelectAll->setEnabled(listFocused);
    m_ui.aiDeleteItem->setEnabled(listFocused);
}

void TSettingsWindow::SelectAllEntries()
{
    if (QTreeView* list = FocusedList()) {
        // Selects every row, then refreshes the buttons: with several rows selected, Properties
        // and Add turn off.
        list->selectAll();
        SharedOnChange();
    }
}

void TSettingsWindow::DeleteSelectedEntries()
{
    QTreeView* list = FocusedList();
    if (!list)
        return;
    QPushButton* remove = RemoveButtonOf(list);
    // Delete acts through the page's Remove button, so the same question and the same enabled rule
    // apply.
    if (remove->isEnabled())
        remove->click();
}

// ---- Mail accounts ----

void TSettingsWindow::AddAccount()
{
    // The dialog fills a fresh account. On anything but OK, the unique_ptr frees it and the copy
    // is untouched.
    auto account = std::make_unique<TMailAccount>();
    TAccountDialog dialog(*account, this);
    if (!ConfirmedWithOk(dialog))
        return;
    m_accounts->Add(std::move(account));
    // The new account is not selected; SharedOnChange keeps or sets the current selection.
    RefillAccounts(-1);
}

void TSettingsWindow::RemoveAccounts()
{
    RemoveSelectedRows(
        m_ui.lvAccounts, tr("Do you really want to remove the selected mail account settings?"),
        [this](int row) { m_accounts->Delete(row); }, [this](int position) { RefillAccounts(position); });
}

void TSettingsWindow::EditAccount()
{
    const int row = FirstSelectedRow(m_ui.lvAccounts);
    if (row < 0)
        return;
    // The dialog works directly on the working copy's entry.
    TAccountDialog dialog(m_accounts->Items(row), this);
    if (ConfirmedWithOk(dialog))
        RefillAccounts(-1);
}

// ---- Approved addresses ----

void TSettingsWindow::AddApprovedAddress()
{
    auto address = std::make_unique<TApprovedAddress>();
    TApprovedAddressDialog dialog(*address, this);
    if (!ConfirmedWithOk(dialog))
        return;
    int index = -1;
    // Add takes the pointer by reference and reports through index where the address now stands.
    m_addresses->Add(address, index, true);
    RefillAddresses(index + 1); // the new (or the present) address is selected
}

void TSettingsWindow::RemoveApprovedAddresses()
{
    RemoveSelectedRows(
        m_ui.lvEnabledAddresses, tr("Do you really want to remove the selected addresses?"),
        [this](int row) { m_addresses->Delete(row); }, [this](int position) { RefillAddresses(position); });
}

void TSettingsWindow::EditApprovedAddress()
{
    const int row = FirstSelectedRow(m_ui.lvEnabledAddresses);
    if (row < 0)
        return;
    TApprovedAddressDialog dialog(m_addresses->Items(row), this);
    if (!ConfirmedWithOk(dialog))
        return;
    // The edit may change the address's sorted place, so the copy is sorted again before the
    // refill.
    m_addresses->Sort();
    RefillAddresses(-1);
}

void TSettingsWindow::ImportApprovedAddresses()
{
    // Disabled for the whole import, so a second click cannot start another import while this one
    // runs.
    m_ui.btnImportEnabledAddress->setEnabled(false);
    TWidgetImportDialogs windows;
    // An import dialog set given in m_importDialogs takes the place of the widget dialogs created
    // here.
    TAddressImport import(m_importDialogs ? *m_importDialogs : static_cast<TImportDialogs&>(windows));
    import.RunFromSettings(*m_addresses, this, [](const QString& message) {
        ShowMessageDialog(message, TMsgDlgType::Information, mbOK);
});
// The import fills the copy; sorting and refilling show the result.
m_addresses->Sort();
RefillAddresses(-1);
m_ui.btnImportEnabledAddress->setEnabled(true);
}

void TSettingsWindow::RejectSelectedAddresses()
{
    const QList<int> rows = SelectedRows(m_ui.lvEnabledAddresses);
    if (rows.isEmpty())
        return;
    const QString question = tr(
        "If you remove the selected addresses from the list of approved addresses, they will be placed on "
        "the "
        "list of rejected addresses, and all future e-mail received from these addresses will be immediately "
        "deleted!\n\nDo you really want to delete the selected addresses from the list?");
    // A Warning with Yes and Cancel; only Yes goes on.
    if (ShowMessageDialog(question, TMsgDlgType::Warning, mbYes | mbCancel) != mrYes)
        return;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        // The live code store: a blocked sender stays blocked even when the window is cancelled.
        m_dm.ControlCodes().RejectAddress(m_addresses->Items(*row).Address());
        // Removed from the copy after its address has been read, because the delete ends that
        // entry. Removal runs from the bottom up, as in RemoveSelectedRows.
        m_addresses->Delete(*row);
    }
    RefillAddresses(rows.first());
}

void TSettingsWindow::ApproveDomainOfSelectedAddress()
{
    const int row = FirstSelectedRow(m_ui.lvEnabledAddresses);
    if (row < 0)
        return;
    const QString& address = m_addresses->Items(row).Address();
    auto domain = std::make_unique<TApprovedDomain>(address.mid(address.indexOf(u'@') + 1));
    TApprovedDomainDialog dialog(*domain, this);
    if (!ConfirmedWithOk(dialog))
        return;
    int index = -1;
    // As in AddApprovedDomain, the index places the selection on the domain.
    m_domains->Add(domain, index, true);
    RefillDomains(index + 1);
}

// ---- Approved domains ----

void TSettingsWindow::AddApprovedDomain()
{
    auto domain = std::make_unique<TApprovedDomain>();
    TApprovedDomainDialog dialog(*domain, this);
    if (!ConfirmedWithOk(dialog))
        return;
    int index = -1;
    m_domains->Add(domain, index, true);
    RefillDomains(index + 1);
}

void TSettingsWindow::RemoveApprovedDomains()
{
    RemoveSelectedRows(
        m_ui.lvEnabledDomains, tr("Do you really want to remove the selected domains?"),
        [this](int row) { m_domains->Delete(row); }, [this](int position) { RefillDomains(position); });
}

void TSettingsWindow::EditApprovedDomain()
{
    const int row = FirstSelectedRow(m_ui.lvEnabledDomains);
    if (row < 0)
        return;
    TApprovedDomainDialog dialog(m_domains->Items(row), this);
    if (ConfirmedWithOk(dialog))
        RefillDomains(-1);
}

// ---- Keywords ----

void TSettingsWindow::AddKeyword()
{
    TKeywordDialog dialog(QString(), this);
    if (!ConfirmedWithOk(dialog))
        return;
    // AddWord returns false for a word already on the list; the list then stays as it was.
    if (!m_config->AcceptedWords().AddWord(dialog.Word())) {
        ShowError(tr("The '%1' keyword is already on the list.").arg(dialog.Word()));
        return;
    }
    RefillAcceptedWords(-1);
}

void TSettingsWindow::EditKeyword()
{
    const int row = FirstSelectedRow(m_ui.lvAcceptedWords);
    if (row < 0)
        return;
    TKeywords& words = m_config->AcceptedWords();
    const QString old = words.Items(row);
    TKeywordDialog dialog(old, this);
    // A change of letter case only counts as no change and is dropped.
    if (!ConfirmedWithOk(dialog) || dialog.Word().compare(old, Qt::CaseInsensitive) == 0)
        return;
    // Checks every row except the edited one, so the word may keep its own place.
    if (words.ExistsOther(row, dialog.Word())) {
        ShowError(tr("The '%1' keyword is on the list already.").arg(dialog.Word()));
        return;
    }
    // Delete and then AddWord, rather than an in-place replacement, so AddWord decides where the
    // new word goes.
    words.Delete(row);
    words.AddWord(dialog.Word());
    RefillAcceptedWords(-1);
}

void TSettingsWindow::RemoveKeywords()
{
    // The same bottom-up removal and refill at the first selected row as the other lists.
    RemoveSelectedRows(
        m_ui.lvAcceptedWords, tr("Do you really want to remove the selected keywords from the list?"),
        [this](int row) { m_config->AcceptedWords().Delete(row); },
        [this](int position) { RefillAcceptedWords(position); });
}
