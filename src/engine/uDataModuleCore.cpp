/*
 * Loads and saves the program's data objects, each through its own data file, and reports every
 * failing step by a fixed message. LoadList and SaveList turn any std::exception raised while
 * opening, reading or writing a file into false. Step passes that result on and shows the message
 * when a report callback is set. LoadAll and SaveAll run their steps in a fixed order. A failed
 * step marks the whole result false but never stops the steps after it.
 */
#include "engine/uDataModuleCore.h"

#include "common/uDataFolder.h"
#include "storage/uSecretIniFile.h"

namespace {

// Reads one list from its data file. A missing file reads as empty; anything raised fails the step.
template <class TList>
bool LoadList(TList& list, const char* fileName)
{
    try {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(fileName)));
        list.LoadFromIni(file);
        return true;
    } catch (const std::exception&) {
        // Only exceptions derived from std::exception are caught here; the list may hold whatever
        // it had read before the throw.
        return false;
    }
}

// Writes one list into its data file, keeping the sections of the file's other owners.
template <class TList>
bool SaveList(const TList& list, const char* fileName)
{
    try {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(fileName)));
        list.SaveToIni(file);
        // Only saving calls UpdateFile; SaveToIni alone changes just the file object in memory.
        file.UpdateFile();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// m_enabledAddresses gets a pointer to m_senderTraces, which is declared before it and so is built
// first; the sender traces in turn take the item list of m_mailItems.
TDataModuleCore::TDataModuleCore(TEngineHooks hooks, TFailureReport report)
    : m_report(std::move(report))
    , m_mailItems(TEngineData{m_config, m_enabledAddresses, m_enabledDomains, m_generatedCodes, m_selectedMails},
                  std::move(hooks))
    , m_senderTraces(m_deletedMails, m_mailItems.List(), m_generatedCodes)
    , m_enabledAddresses(&m_senderTraces, m_report)
    , m_enabledDomains(m_report)
{
}

void TDataModuleCore::SetNewAddressNotice(INewAddressNotice* notice)
{
    m_mailItems.SetNewAddressNotice(notice);
}

bool TDataModuleCore::Step(bool succeeded, const char* failureMessage) const
{
    // Without a report callback a failure is still returned, only not shown.
    if (!succeeded && m_report)
        m_report(QString::fromLatin1(failureMessage));
    return succeeded;
}

bool TDataModuleCore::LoadAll()
{
    bool ok = Step(m_config.Load(), "Unsuccessful reading of general configurations.");
    const bool logLoaded = LoadList(m_deletedMails, kDeletedFileName);
    m_mailItems.List().LoadFromLog(m_deletedMails); // whatever was read, the shown list follows the log
    // Step comes before "&& ok" so it runs, and reports, even after an earlier failure; "ok &&
    // Step(...)" would skip it once ok is false. The same order holds in every step below.
    ok = Step(logLoaded, "Unsuccessful reading of deleted e-mail data.") && ok;
    ok = Step(LoadList(m_enabledAddresses, kConfigFileName), "Unsuccessful reading of approved addresses.") && ok;
    ok = Step(LoadList(m_enabledDomains, kConfigFileName), "Unsuccessful reading of approved domains.") && ok;
    ok = Step(LoadList(m_generatedCodes, kCodesFileName), "Unsuccessful reading of control codes.") && ok;
    ok = Step(LoadList(m_mailAccounts, kConfigFileName), "Unsuccessful reading of mail account settings.") && ok;
    return ok;
}

bool TDataModuleCore::SaveAll()
{
    bool ok = Step(m_config.Save(), "Unsuccessful saving of general configurations.");
    ok = Step(SaveList(m_deletedMails, kDeletedFileName), "Unsuccessful saving of deleted e-mail data.") && ok;
    ok = Step(SaveList(m_enabledAddresses, kConfigFileName), "Unsuccessful saving of approved addresses.") && ok;
    ok = Step(SaveList(m_enabledDomains, kConfigFileName), "Unsuccessful saving of approved domains.") && ok;
    ok = Step(SaveList(m_generatedCodes, kCodesFileName), "Unsuccessful saving of control codes.") && ok;
    ok = Step(SaveList(m_mailAccounts, kConfigFileName), "Unsuccessful saving of mail account settings.") && ok;
    return ok;
}
