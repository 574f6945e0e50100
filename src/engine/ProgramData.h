// The data objects of the program and how they reach their files: the configuration, the deleted-mail log,
// the approved addresses and domains, the control codes, the mail accounts, the shown item list and the
// user's selection. No windows: the tray program wraps it, the command-line check uses it directly.
#pragma once

#include "engine/ControlCodes.h"
#include "engine/DeletedMailLog.h"
#include "engine/EngineHooks.h"
#include "engine/MailCheck.h"
#include "engine/MailItem.h"
#include "engine/SenderTraces.h"
#include "storage/ApprovedLists.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"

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

class TProgramData
{
public:
    explicit TProgramData(TEngineHooks hooks = {}, TFailureReport report = {});
    TProgramData(const TProgramData&) = delete;
    TProgramData& operator=(const TProgramData&) = delete;

    TConfigSettings& Config() { return m_config; }
    const TConfigSettings& Config() const { return m_config; }
    TDeletedMailLog& DeletedMailLog() { return m_deletedMails; }
    TApprovedAddresses& ApprovedAddresses() { return m_approvedAddresses; }
    TApprovedDomains& ApprovedDomains() { return m_approvedDomains; }
    TControlCodes& ControlCodes() { return m_controlCodes; }
    TMailAccounts& MailAccounts() { return m_mailAccounts; }
    TMailCheck& MailCheck() { return m_mailCheck; }
    const TMailCheck& MailCheck() const { return m_mailCheck; }
    TPendingRemovals& PendingRemovals() { return m_pendingRemovals; }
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
    TDeletedMailLog m_deletedMails;
    TMailCheck m_mailCheck; // before the sender traces, which clear its item list
    TSenderTraces m_senderTraces;
    TApprovedAddresses m_approvedAddresses;
    TApprovedDomains m_approvedDomains;
    TControlCodes m_controlCodes;
    TMailAccounts m_mailAccounts;
    TPendingRemovals m_pendingRemovals;
    std::function<void(TConfigFileOwner)> m_ownerFault;
};
