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
    TListCopyModel(const QString& title, std::function<int()> count, std::function<QString(int)> text,
                   QObject* parent)
        : QAbstractListModel(parent), m_title(title), m_count(std::move(count)), m_text(std::move(text))
    {
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_count();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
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
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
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
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int FirstSelectedRow(const QAbstractItemView* list)
{
    const QList<int> rows = SelectedRows(list);
    return rows.isEmpty() ? -1 : rows.first();
}

void SelectRow(QAbstractItemView* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    list->selectionModel()->setCurrentIndex(index,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->scrollTo(index);
}

// A stored choice outside a list shows no item; storing keeps the value unless the user picked one.
int StoredIndex(const QComboBox* list, int stored)
{
    return list->currentIndex() >= 0 ? list->currentIndex() : stored;
}

void ShowError(const QString& message)
{
    ShowMessageDialog(message, TMsgDlgType::Error, mbOK);
}

bool Confirmed(const QString& question)
{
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
    m_config->Assign(m_dm.Config());
    m_addresses->Assign(m_dm.ApprovedAddresses());
    m_domains->Assign(m_dm.ApprovedDomains());
    m_accounts->Assign(m_dm.MailAccounts());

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
    pcDefault = new QTabWidget(this);
    pcDefault->setUsesScrollButtons(false); // every tab stays in sight
    pcDefault->addTab(CreateGeneralPage(), tr(" General "));
    pcDefault->addTab(CreateAccountsPage(), tr(" Mail accounts "));
    pcDefault->addTab(CreateAddressesPage(), tr(" Address list "));
    pcDefault->addTab(CreateDomainsPage(), tr(" Domain list "));
    pcDefault->addTab(CreateAcceptedWordsPage(), tr(" Keywords "));

    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    btnOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcDefault);
    layout->addWidget(buttons);
    setFixedSize(sizeHint().expandedTo(QSize(348, 378)));

    connect(btnOK, &QPushButton::clicked, this, &TSettingsWindow::ConfirmChanges);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(pcDefault, &QTabWidget::currentChanged, this, &TSettingsWindow::SharedOnChange);
    connect(cbPopupEnabled, &QCheckBox::toggled, this, &TSettingsWindow::SharedOnChange);
    CreateHotkeys();
    InstallHelpKey(this, [this] { return CurrentHelpTopic(); });
    FormShow();
}

TSettingsWindow::~TSettingsWindow()
{
    // The base destructor hides the window, which moves the focus: no slot of this part may run then.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // The lists read the working copies until they are gone: they go first.
    delete pcDefault;
    pcDefault = nullptr;
}

QString TSettingsWindow::CurrentHelpTopic() const
{
    return QStringLiteral("2_%1").arg(pcDefault->currentIndex() + 1);
}

// ---- Pages ----

QWidget* TSettingsWindow::CreateGeneralPage()
{
    tsGeneral = new QWidget;
    auto* layout = new QVBoxLayout(tsGeneral);
    layout->addWidget(BoldText(tr("Basic settings."), tsGeneral));
    cbAutoStart = new QCheckBox(tr("&Automatic program start at login"), tsGeneral);
    cbPopupEnabled = new QCheckBox(tr("Notification of &deleted messages is displayed"), tsGeneral);
    cbPopupCount = ChoiceList(
        {tr("at each deleted message"), tr("after 2 deleted messages"), tr("after 3 deleted messages"),
         tr("after 5 deleted messages"), tr("after 10 deleted messages"), tr("after 20 deleted messages"),
         tr("after 30 deleted messages"), tr("after 50 deleted messages"), tr("after 100 deleted messages")},
        tsGeneral);
    cbPopupDays = ChoiceList({tr("every day"), tr("every 2 days"), tr("every 3 days"), tr("every 5 days"),
                              tr("every 7 days"), tr("every 10 days"), tr("every 15 days"),
                              tr("every 20 days"), tr("every 30 days")},
                             tsGeneral);
    cbNotifyEnabled = new QCheckBox(tr("Notification of &new admitted messages"), tsGeneral);
    cbProgramMode = ChoiceList({tr("Delete spam and send code automatically"),
                                tr("Delete spam automatically, send code manually"),
                                tr("Delete spam and send code manually")},
                               tsGeneral);
    cbMailLanguage = new QComboBox(tsGeneral);
    cbMailLanguage->hide();

    layout->addWidget(cbAutoStart);
    layout->addWidget(cbPopupEnabled);
    auto* popup = new QHBoxLayout;
    popup->addSpacing(20); // under the check box's text
    popup->addWidget(cbPopupCount, 1);
    popup->addWidget(new QLabel(tr("or"), tsGeneral));
    popup->addWidget(cbPopupDays, 1);
    layout->addLayout(popup);
    layout->addWidget(cbNotifyEnabled);
    layout->addSpacing(8);
    layout->addWidget(Caption(tr("&Protection mode:"), cbProgramMode, tsGeneral));
    layout->addWidget(cbProgramMode);
    layout->addStretch();
    return tsGeneral;
}

QTreeView* TSettingsWindow::CreateList(TListCopyModel* model)
{
    auto* list = new QTreeView;
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(true);
    // The selection stays visible when the list loses the focus.
    QPalette palette = list->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list->setPalette(palette);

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
    row->addWidget(list, 1);
    row->addLayout(column);
    return row;
}

} // namespace

QWidget* TSettingsWindow::CreateAccountsPage()
{
    tsAccounts = new QWidget;
    auto* layout = new QVBoxLayout(tsAccounts);
    layout->addWidget(BoldText(tr("Mail account settings."), tsAccounts));
    lvAccounts = CreateList(m_accountsModel);
    btnAddAccount = new QPushButton(tr("&Add"), tsAccounts);
    btnDeleteAccount = new QPushButton(tr("&Remove"), tsAccounts);
    btnEditAccount = new QPushButton(tr("&Properties"), tsAccounts);
    layout->addLayout(ListWithButtons(lvAccounts, {btnAddAccount, btnDeleteAccount, btnEditAccount}), 1);
    cbCheckTime =
        ChoiceList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("5"),
                    QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("30"),
                    QStringLiteral("45"), QStringLiteral("60"), QStringLiteral("120"), QStringLiteral("180"),
                    QStringLiteral("240")},
                   tsAccounts);
    auto* checkTime = new QHBoxLayout;
    checkTime->addWidget(Caption(tr("&Check for mail every"), cbCheckTime, tsAccounts));
    checkTime->addWidget(cbCheckTime);
    checkTime->addWidget(new QLabel(tr("minutes"), tsAccounts));
    checkTime->addStretch();
    layout->addLayout(checkTime);

    connect(btnAddAccount, &QPushButton::clicked, this, &TSettingsWindow::AddAccount);
    connect(btnDeleteAccount, &QPushButton::clicked, this, &TSettingsWindow::RemoveAccounts);
    connect(btnEditAccount, &QPushButton::clicked, this, &TSettingsWindow::EditAccount);
    return tsAccounts;
}

QWidget* TSettingsWindow::CreateAddressesPage()
{
    tsAddresses = new QWidget;
    auto* layout = new QVBoxLayout(tsAddresses);
    layout->addWidget(
        BoldText(tr("E-mail from the following addresses will always be admitted."), tsAddresses));
    lvEnabledAddresses = CreateList(m_addressesModel);
    btnAddEnabledAddress = new QPushButton(tr("&Add"), tsAddresses);
    btnDeleteEnabledAddress = new QPushButton(tr("&Remove"), tsAddresses);
    btnEditEnabledAddress = new QPushButton(tr("&Properties"), tsAddresses);
    btnImportEnabledAddress = new QPushButton(tr("&Import"), tsAddresses);
    btnAddToBlackList = new QPushButton(tr("&Block address"), tsAddresses);
    btnEnableDomain = new QPushButton(tr("Approve &domain"), tsAddresses);
    layout->addLayout(ListWithButtons(lvEnabledAddresses,
                                      {btnAddEnabledAddress, btnDeleteEnabledAddress, btnEditEnabledAddress,
                                       btnImportEnabledAddress, btnAddToBlackList, btnEnableDomain}),
                      1);
    cbImportMode = ChoiceList({tr("No automatic import"), tr("Import address book at startup"),
                               tr("Import all addresses at startup")},
                              tsAddresses);
    auto* importMode = new QHBoxLayout;
    importMode->addWidget(Caption(tr("A&utomatic import:"), cbImportMode, tsAddresses));
    importMode->addWidget(cbImportMode, 1);
    layout->addLayout(importMode);

    connect(btnAddEnabledAddress, &QPushButton::clicked, this, &TSettingsWindow::AddApprovedAddress);
    connect(btnDeleteEnabledAddress, &QPushButton::clicked, this, &TSettingsWindow::RemoveApprovedAddresses);
    connect(btnEditEnabledAddress, &QPushButton::clicked, this, &TSettingsWindow::EditApprovedAddress);
    connect(btnImportEnabledAddress, &QPushButton::clicked, this, &TSettingsWindow::ImportApprovedAddresses);
    connect(btnAddToBlackList, &QPushButton::clicked, this, &TSettingsWindow::RejectSelectedAddresses);
    connect(btnEnableDomain, &QPushButton::clicked, this, &TSettingsWindow::ApproveDomainOfSelectedAddress);
    return tsAddresses;
}

QWidget* TSettingsWindow::CreateDomainsPage()
{
    tsDomains = new QWidget;
    auto* layout = new QVBoxLayout(tsDomains);
    layout->addWidget(BoldText(tr("E-mail from the following domains will always be admitted."), tsDomains));
    lvEnabledDomains = CreateList(m_domainsModel);
    btnAddEnabledDomain = new QPushButton(tr("&Add"), tsDomains);
    btnDeleteEnabledDomain = new QPushButton(tr("&Remove"), tsDomains);
    btnEditEnabledDomain = new QPushButton(tr("&Properties"), tsDomains);
    layout->addLayout(ListWithButtons(lvEnabledDomains,
                                      {btnAddEnabledDomain, btnDeleteEnabledDomain, btnEditEnabledDomain}),
                      1);

    connect(btnAddEnabledDomain, &QPushButton::clicked, this, &TSettingsWindow::AddApprovedDomain);
    connect(btnDeleteEnabledDomain, &QPushButton::clicked, this, &TSettingsWindow::RemoveApprovedDomains);
    connect(btnEditEnabledDomain, &QPushButton::clicked, this, &TSettingsWindow::EditApprovedDomain);
    return tsDomains;
}

QWidget* TSettingsWindow::CreateAcceptedWordsPage()
{
    tsAcceptedWords = new QWidget;
    auto* layout = new QVBoxLayout(tsAcceptedWords);
    layout->addWidget(
        BoldText(tr("If any of the following keywords occur in the subject line, the message will "
                    "be admitted."),
                 tsAcceptedWords));
    lvAcceptedWords = CreateList(m_wordsModel);
    btnAddAcceptedWord = new QPushButton(tr("&Add"), tsAcceptedWords);
    btnDeleteAcceptedWord = new QPushButton(tr("&Remove"), tsAcceptedWords);
    btnEditAcceptedWord = new QPushButton(tr("&Properties"), tsAcceptedWords);
    layout->addLayout(
        ListWithButtons(lvAcceptedWords, {btnAddAcceptedWord, btnDeleteAcceptedWord, btnEditAcceptedWord}),
        1);

    connect(btnAddAcceptedWord, &QPushButton::clicked, this, &TSettingsWindow::AddKeyword);
    connect(btnDeleteAcceptedWord, &QPushButton::clicked, this, &TSettingsWindow::RemoveKeywords);
    connect(btnEditAcceptedWord, &QPushButton::clicked, this, &TSettingsWindow::EditKeyword);
    return tsAcceptedWords;
}

void TSettingsWindow::CreateHotkeys()
{
    aiSelectAll = new QAction(tr("Select all"), this);
    aiSelectAll->setShortcut(QKeySequence::SelectAll);
    aiDeleteItem = new QAction(tr("Remove"), this);
    aiDeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
    for (QAction* action : {aiSelectAll, aiDeleteItem}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(aiSelectAll, &QAction::triggered, this, &TSettingsWindow::SelectAllEntries);
    connect(aiDeleteItem, &QAction::triggered, this, &TSettingsWindow::DeleteSelectedEntries);
    connect(qApp, &QApplication::focusChanged, this, &TSettingsWindow::UpdateHotkeys);
    UpdateHotkeys();
}

// ---- Filling and storing ----

void TSettingsWindow::FormShow()
{
    RefillAccounts(-1);
    RefillAddresses(-1);
    RefillDomains(-1);
    RefillAcceptedWords(-1);

    const TGeneralParameters& general = m_config->GeneralParameters();
    m_autoStartShown = IsAutoStartSet();
    cbAutoStart->setChecked(m_autoStartShown);
    cbMailLanguage->addItems(m_config->ChallengeTemplates().GetLanguageNames());
    cbMailLanguage->setCurrentIndex(general.MailLanguage() < cbMailLanguage->count() ? general.MailLanguage()
                                                                                     : -1);
    cbNotifyEnabled->setChecked(general.NotifyEnabled());
    cbProgramMode->setCurrentIndex(general.ProgramMode() < cbProgramMode->count() ? general.ProgramMode()
                                                                                  : -1);
    cbPopupEnabled->setChecked(general.PopupEnabled());
    cbPopupCount->setCurrentIndex(TSettingChoices::PositionOfPopupCount(general.PopupCount()));
    cbPopupDays->setCurrentIndex(TSettingChoices::PositionOfPopupDays(general.PopupDays()));
    cbCheckTime->setCurrentIndex(TSettingChoices::PositionOfCheckTime(general.CheckTime()));
    cbImportMode->setCurrentIndex(general.ImportMode() < cbImportMode->count() ? general.ImportMode() : -1);
    pcDefault->setCurrentWidget(tsGeneral);
    SharedOnChange();
}

void TSettingsWindow::StoreGeneralSettings()
{
    TGeneralParameters& general = m_config->GeneralParameters();
    general.SetMailLanguage(StoredIndex(cbMailLanguage, general.MailLanguage()));
    general.SetImportMode(std::uint8_t(StoredIndex(cbImportMode, general.ImportMode())));
    general.SetNotifyEnabled(cbNotifyEnabled->isChecked());
    general.SetProgramMode(std::uint8_t(StoredIndex(cbProgramMode, general.ProgramMode())));
    general.SetPopupEnabled(cbPopupEnabled->isChecked());
    general.SetPopupCount(TSettingChoices::PopupCountFromPosition(cbPopupCount->currentIndex()));
    general.SetPopupDays(TSettingChoices::PopupDaysFromPosition(cbPopupDays->currentIndex()));
    general.SetCheckTime(TSettingChoices::CheckTimeFromPosition(cbCheckTime->currentIndex()));
}

void TSettingsWindow::ConfirmChanges()
{
    StoreGeneralSettings();
    // Only a change of the box touches the autostart entry: an entry of another copy of the program, shown
    // as off, stays as it is.
    if (cbAutoStart->isChecked() != m_autoStartShown)
        SetAutoStart(cbAutoStart->isChecked());
    m_dm.Config().Assign(*m_config);
    TLogOperations(m_dm.Core()).AdoptApprovedAddresses(*m_addresses);
    m_dm.ApprovedDomains().Assign(*m_domains);
    m_dm.MailAccounts().Assign(*m_accounts);
    m_dm.SaveAll();
    accept();
}

// ---- Lists ----

void TSettingsWindow::Refill(QTreeView* list, TListCopyModel* model, int position)
{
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
    if (rows.isEmpty() || !Confirmed(question))
        return;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        remove(*row);
    refill(rows.first());
}

void TSettingsWindow::RefillAccounts(int position)
{
    Refill(lvAccounts, m_accountsModel, position);
}

void TSettingsWindow::RefillAddresses(int position)
{
    Refill(lvEnabledAddresses, m_addressesModel, position);
}

void TSettingsWindow::RefillDomains(int position)
{
    Refill(lvEnabledDomains, m_domainsModel, position);
}

void TSettingsWindow::RefillAcceptedWords(int position)
{
    Refill(lvAcceptedWords, m_wordsModel, position);
}

void TSettingsWindow::SharedOnChange()
{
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
        {lvAccounts, btnAddAccount, btnDeleteAccount, btnEditAccount},
        {lvEnabledAddresses, btnAddEnabledAddress, btnDeleteEnabledAddress, btnEditEnabledAddress},
        {lvEnabledDomains, btnAddEnabledDomain, btnDeleteEnabledDomain, btnEditEnabledDomain},
        {lvAcceptedWords, btnAddAcceptedWord, btnDeleteAcceptedWord, btnEditAcceptedWord},
    };
    for (const TListButtons& entry : lists) {
        if (entry.list->model()->rowCount() > 0 && !entry.list->selectionModel()->hasSelection())
            SelectRow(entry.list, 0);
        const qsizetype selected = entry.list->selectionModel()->selectedRows().size();
        entry.add->setEnabled(selected <= 1);
        entry.remove->setEnabled(selected >= 1);
        entry.properties->setEnabled(selected == 1);
        if (entry.list == lvEnabledAddresses) {
            btnEnableDomain->setEnabled(selected == 1);
            btnAddToBlackList->setEnabled(selected >= 1);
        }
    }
    cbPopupCount->setEnabled(cbPopupEnabled->isChecked());
    cbPopupDays->setEnabled(cbPopupEnabled->isChecked());
    m_updating = false;
}

void TSettingsWindow::ListDoubleClicked(QTreeView* list, const QModelIndex& index)
{
    if (!index.isValid())
        return;
    SharedOnChange();
    QPushButton* properties = list == lvAccounts           ? btnEditAccount
                              : list == lvEnabledAddresses ? btnEditEnabledAddress
                              : list == lvEnabledDomains   ? btnEditEnabledDomain
                                                           : btnEditAcceptedWord;
    if (properties->isEnabled())
        properties->click();
}

QTreeView* TSettingsWindow::FocusedList() const
{
    QWidget* focus = QApplication::focusWidget();
    for (QTreeView* list : {lvAccounts, lvEnabledAddresses, lvEnabledDomains, lvAcceptedWords})
        if (focus == list)
            return list;
    return nullptr;
}

QPushButton* TSettingsWindow::RemoveButtonOf(const QTreeView* list) const
{
    if (list == lvAccounts)
        return btnDeleteAccount;
    if (list == lvEnabledAddresses)
        return btnDeleteEnabledAddress;
    if (list == lvEnabledDomains)
        return btnDeleteEnabledDomain;
    return btnDeleteAcceptedWord;
}

void TSettingsWindow::UpdateHotkeys()
{
    const bool listFocused = FocusedList() != nullptr;
    aiSelectAll->setEnabled(listFocused);
    aiDeleteItem->setEnabled(listFocused);
}

void TSettingsWindow::SelectAllEntries()
{
    if (QTreeView* list = FocusedList()) {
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
    if (remove->isEnabled())
        remove->click();
}

// ---- Mail accounts ----

void TSettingsWindow::AddAccount()
{
    auto account = std::make_unique<TMailAccount>();
    TAccountDialog dialog(*account, this);
    if (!ConfirmedWithOk(dialog))
        return;
    m_accounts->Add(std::move(account));
    RefillAccounts(-1);
}

void TSettingsWindow::RemoveAccounts()
{
    RemoveSelectedRows(
        lvAccounts, tr("Do you really want to remove the selected mail account settings?"),
        [this](int row) { m_accounts->Delete(row); }, [this](int position) { RefillAccounts(position); });
}

void TSettingsWindow::EditAccount()
{
    const int row = FirstSelectedRow(lvAccounts);
    if (row < 0)
        return;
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
    m_addresses->Add(address, index, true);
    RefillAddresses(index + 1); // the new (or the present) address is selected
}

void TSettingsWindow::RemoveApprovedAddresses()
{
    RemoveSelectedRows(
        lvEnabledAddresses, tr("Do you really want to remove the selected addresses?"),
        [this](int row) { m_addresses->Delete(row); }, [this](int position) { RefillAddresses(position); });
}

void TSettingsWindow::EditApprovedAddress()
{
    const int row = FirstSelectedRow(lvEnabledAddresses);
    if (row < 0)
        return;
    TApprovedAddressDialog dialog(m_addresses->Items(row), this);
    if (!ConfirmedWithOk(dialog))
        return;
    m_addresses->Sort();
    RefillAddresses(-1);
}

void TSettingsWindow::ImportApprovedAddresses()
{
    btnImportEnabledAddress->setEnabled(false);
    TWidgetImportDialogs windows;
    TAddressImport import(m_importDialogs ? *m_importDialogs : static_cast<TImportDialogs&>(windows));
    import.RunFromSettings(*m_addresses, this, [](const QString& message) {
        ShowMessageDialog(message, TMsgDlgType::Information, mbOK);
});
m_addresses->Sort();
RefillAddresses(-1);
btnImportEnabledAddress->setEnabled(true);
}

void TSettingsWindow::RejectSelectedAddresses()
{
    const QList<int> rows = SelectedRows(lvEnabledAddresses);
    if (rows.isEmpty())
        return;
    const QString question = tr(
        "If you remove the selected addresses from the list of approved addresses, they will be placed on "
        "the "
        "list of rejected addresses, and all future e-mail received from these addresses will be immediately "
        "deleted!\n\nDo you really want to delete the selected addresses from the list?");
    if (ShowMessageDialog(question, TMsgDlgType::Warning, mbYes | mbCancel) != mrYes)
        return;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        // The live code store: a blocked sender stays blocked even when the window is cancelled.
        m_dm.ControlCodes().RejectAddress(m_addresses->Items(*row).Address());
        m_addresses->Delete(*row);
    }
    RefillAddresses(rows.first());
}

void TSettingsWindow::ApproveDomainOfSelectedAddress()
{
    const int row = FirstSelectedRow(lvEnabledAddresses);
    if (row < 0)
        return;
    const QString& address = m_addresses->Items(row).Address();
    auto domain = std::make_unique<TApprovedDomain>(address.mid(address.indexOf(u'@') + 1));
    TApprovedDomainDialog dialog(*domain, this);
    if (!ConfirmedWithOk(dialog))
        return;
    int index = -1;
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
        lvEnabledDomains, tr("Do you really want to remove the selected domains?"),
        [this](int row) { m_domains->Delete(row); }, [this](int position) { RefillDomains(position); });
}

void TSettingsWindow::EditApprovedDomain()
{
    const int row = FirstSelectedRow(lvEnabledDomains);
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
    if (!m_config->AcceptedWords().AddWord(dialog.Word())) {
        ShowError(tr("The '%1' keyword is already on the list.").arg(dialog.Word()));
        return;
    }
    RefillAcceptedWords(-1);
}

void TSettingsWindow::EditKeyword()
{
    const int row = FirstSelectedRow(lvAcceptedWords);
    if (row < 0)
        return;
    TKeywords& words = m_config->AcceptedWords();
    const QString old = words.Items(row);
    TKeywordDialog dialog(old, this);
    if (!ConfirmedWithOk(dialog) || dialog.Word().compare(old, Qt::CaseInsensitive) == 0)
        return;
    if (words.ExistsOther(row, dialog.Word())) {
        ShowError(tr("The '%1' keyword is on the list already.").arg(dialog.Word()));
        return;
    }
    words.Delete(row);
    words.AddWord(dialog.Word());
    RefillAcceptedWords(-1);
}

void TSettingsWindow::RemoveKeywords()
{
    RemoveSelectedRows(
        lvAcceptedWords, tr("Do you really want to remove the selected keywords from the list?"),
        [this](int row) { m_config->AcceptedWords().Delete(row); },
        [this](int position) { RefillAcceptedWords(position); });
}
