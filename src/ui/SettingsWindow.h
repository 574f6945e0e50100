// The settings window: general options, mail accounts, approved addresses, approved domains and subject
// keywords on five pages. It edits private copies of the tray controller's data objects; OK copies them back
// and saves every data file, Cancel throws them away. Blocking an address is the one change that reaches the
// live data at once.
#pragma once

#include <QDialog>

#include <functional>

#include <memory>

class QAbstractItemView;
class QAction;
class QCheckBox;
class QComboBox;
class QModelIndex;
class QPushButton;
class QTabWidget;
class QTreeView;
class TConfigSettings;
class TTrayController;
class TApprovedAddresses;
class TApprovedDomains;
class TImportDialogs;
class TListCopyModel;
class TMailAccounts;

class TSettingsWindow : public QDialog
{
    Q_OBJECT

public:
    // FormCreate and FormShow: the working copies of the controller's data objects, and the controls filled
    // from them; OK hands them back to it.
    explicit TSettingsWindow(TTrayController& dm, QWidget* parent = nullptr);
    ~TSettingsWindow() override;

    // The help topic of the page in front ("2_1" .. "2_5").
    QString CurrentHelpTopic() const;

    // The working copies (tests look at them).
    TConfigSettings& ConfigCopy() { return *m_config; }
    TApprovedAddresses& AddressesCopy() { return *m_addresses; }
    TApprovedDomains& DomainsCopy() { return *m_domains; }
    TMailAccounts& AccountsCopy() { return *m_accounts; }

    // The dialogs of the "&Import" button (null: the real windows). Not owned.
    void SetImportDialogs(TImportDialogs* dialogs) { m_importDialogs = dialogs; }

    // The button handlers.
    void ConfirmChanges();
    void AddAccount();
    void RemoveAccounts();
    void EditAccount();
    void AddApprovedAddress();
    void RemoveApprovedAddresses();
    void EditApprovedAddress();
    void ImportApprovedAddresses();
    void RejectSelectedAddresses();
    void ApproveDomainOfSelectedAddress();
    void AddApprovedDomain();
    void RemoveApprovedDomains();
    void EditApprovedDomain();
    void AddKeyword();
    void RemoveKeywords();
    void EditKeyword();

    // The enable rules of the buttons and popup lists.
    void SharedOnChange();

private:
    QWidget* CreateGeneralPage();
    QWidget* CreateAccountsPage();
    QWidget* CreateAddressesPage();
    QWidget* CreateDomainsPage();
    QWidget* CreateAcceptedWordsPage();
    QTreeView* CreateList(TListCopyModel* model);
    void CreateHotkeys();
    void FormShow();

    // Empties and refills a list from its copy; position >= 1 selects row position - 1.
    void RemoveSelectedRows(QTreeView* list, const QString& question, const std::function<void(int)>& remove,
                            const std::function<void(int)>& refill);
    void RefillAccounts(int position);
    void RefillAddresses(int position);
    void RefillDomains(int position);
    void RefillAcceptedWords(int position);
    void Refill(QTreeView* list, TListCopyModel* model, int position);

    void ListDoubleClicked(QTreeView* list, const QModelIndex& index);
    QTreeView* FocusedList() const;
    QPushButton* RemoveButtonOf(const QTreeView* list) const;
    void UpdateHotkeys();
    void SelectAllEntries();
    void DeleteSelectedEntries();

    void StoreGeneralSettings();

    TTrayController& m_dm;
    std::unique_ptr<TConfigSettings> m_config;
    std::unique_ptr<TApprovedAddresses> m_addresses;
    std::unique_ptr<TApprovedDomains> m_domains;
    std::unique_ptr<TMailAccounts> m_accounts;

    TListCopyModel* m_accountsModel;
    TListCopyModel* m_addressesModel;
    TListCopyModel* m_domainsModel;
    TListCopyModel* m_wordsModel;

    TImportDialogs* m_importDialogs = nullptr;
    bool m_autoStartShown = false; // what cbAutoStart showed at the start
    bool m_updating = false;       // SharedOnChange runs (selecting a first row calls it again)

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QTabWidget* pcDefault = nullptr;
        QWidget* tsGeneral = nullptr;
        QWidget* tsAccounts = nullptr;
        QWidget* tsAddresses = nullptr;
        QWidget* tsDomains = nullptr;
        QWidget* tsAcceptedWords = nullptr;
        QCheckBox* cbAutoStart = nullptr;
        QCheckBox* cbPopupEnabled = nullptr;
        QComboBox* cbPopupCount = nullptr;
        QComboBox* cbPopupDays = nullptr;
        QCheckBox* cbNotifyEnabled = nullptr;
        QComboBox* cbProgramMode = nullptr;
        QComboBox* cbMailLanguage = nullptr; // hidden
        QTreeView* lvAccounts = nullptr;
        QPushButton* btnAddAccount = nullptr;
        QPushButton* btnDeleteAccount = nullptr;
        QPushButton* btnEditAccount = nullptr;
        QComboBox* cbCheckTime = nullptr;
        QTreeView* lvEnabledAddresses = nullptr;
        QPushButton* btnAddEnabledAddress = nullptr;
        QPushButton* btnDeleteEnabledAddress = nullptr;
        QPushButton* btnEditEnabledAddress = nullptr;
        QPushButton* btnImportEnabledAddress = nullptr;
        QPushButton* btnAddToBlackList = nullptr;
        QPushButton* btnEnableDomain = nullptr;
        QComboBox* cbImportMode = nullptr;
        QTreeView* lvEnabledDomains = nullptr;
        QPushButton* btnAddEnabledDomain = nullptr;
        QPushButton* btnDeleteEnabledDomain = nullptr;
        QPushButton* btnEditEnabledDomain = nullptr;
        QTreeView* lvAcceptedWords = nullptr;
        QPushButton* btnAddAcceptedWord = nullptr;
        QPushButton* btnDeleteAcceptedWord = nullptr;
        QPushButton* btnEditAcceptedWord = nullptr;
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
        QAction* aiSelectAll = nullptr;  // Ctrl+A on the focused list
        QAction* aiDeleteItem = nullptr; // Del on the focused list
    };
    TUi m_ui;
};
