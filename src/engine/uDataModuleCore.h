// The data objects of the program and how they reach their files: the configuration, the deleted-mail log,
// the approved addresses and domains, the control codes, the mail accounts, the shown item list and the
// user's selection. No windows: the tray program wraps it, the command-line check uses it directly.
#pragma once

#include "engine/uEngineHooks.h"
#include "engine/uMailItem.h"
#include "engine/uMailItems.h"
#include "engine/uSenderTraces.h"
#include "engine/uclassDeletedMails.h"
#include "engine/uclassGeneratedCodes.h"
#include "storage/uclassConfigCommon.h"
#include "storage/uclassEnabledAddresses.h"
#include "storage/uclassMailAccounts.h"

#include <QString>

#include <functional>

// Shows one fixed failure message (the tray program: an error dialog with OK).
using TFailureReport = std::function<void(const QString& message)>;

// The four owners of the configuration file, in the order of their steps.
enum class TConfigFileOwner
{
    General,
    ApprovedAddresses,
    ApprovedDomains,
    MailAccounts
};

class TDataModuleCore
{
public:
    explicit TDataModuleCore(TEngineHooks hooks = {}, TFailureReport report = {});
    TDataModuleCore(const TDataModuleCore&) = delete;
    TDataModuleCore& operator=(const TDataModuleCore&) = delete;

    TConfigSettings& Config() { return m_config; }
    const TConfigSettings& Config() const { return m_config; }
    TDeletedMails& DeletedMails() { return m_deletedMails; }
    TEnabledAddresses& EnabledAddresses() { return m_enabledAddresses; }
    TEnabledDomains& EnabledDomains() { return m_enabledDomains; }
    TGeneratedCodes& GeneratedCodes() { return m_generatedCodes; }
    TMailAccounts& MailAccounts() { return m_mailAccounts; }
    TMailItems& MailItems() { return m_mailItems; }
    const TMailItems& MailItems() const { return m_mailItems; }
    TSelectedMails& SelectedMails() { return m_selectedMails; }
    // What approving a sender clears away (log records, shown items, code); the settings window applies it
    // only when its approved-address copy is confirmed.
    ISenderTraces& SenderTraces() { return m_senderTraces; }

    void SetNewAddressNotice(INewAddressNotice* notice);

    // Every data file in turn; a failing step reports its message and the next step still runs. The
    // configuration file is opened once for its four owners and, by SaveAll, written back once.
    bool LoadAll();
    bool SaveAll();

    // Called after an owner of the configuration file read or wrote its sections; raising fails that
    // owner's step (its writing is then undone) while the other owners go on.
    void SetConfigOwnerFaultForTesting(std::function<void(TConfigFileOwner)> fault)
    {
        m_ownerFault = std::move(fault);
    }

private:
    class TSharedConfigFile;

    bool Step(bool succeeded, const char* failureMessage) const;

    TFailureReport m_report;
    TConfigSettings m_config;
    TDeletedMails m_deletedMails;
    TMailItems m_mailItems; // before the sender traces, which clear its item list
    TSenderTraces m_senderTraces;
    TEnabledAddresses m_enabledAddresses;
    TEnabledDomains m_enabledDomains;
    TGeneratedCodes m_generatedCodes;
    TMailAccounts m_mailAccounts;
    TSelectedMails m_selectedMails;
    std::function<void(TConfigFileOwner)> m_ownerFault;
};
