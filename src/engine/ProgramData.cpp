#include "engine/ProgramData.h"

#include "common/DataFolder.h"
#include "storage/SecretIniFile.h"

#include <optional>

namespace {

// Reads one list from its data file. A missing file reads as empty; anything raised fails the step.
template <class TList> bool LoadList(TList& list, const char* fileName)
{
    try {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(fileName)));
        list.LoadFromIni(file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes one list into its own data file (read first, so a file that cannot be read is never replaced).
template <class TList> bool SaveList(const TList& list, const char* fileName)
{
    try {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(fileName)));
        list.SaveToIni(file);
        file.UpdateFile();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An owner's read or write of its own sections: true when it did it whole.
using TOwnerStep = std::function<bool(TSecretIniFile& file)>;

template <class TList> TOwnerStep ReadInto(TList& list)
{
    return [&list](TSecretIniFile& file) {
        list.LoadFromIni(file);
        return true;
    };
}

template <class TList> TOwnerStep WriteFrom(const TList& list)
{
    return [&list](TSecretIniFile& file) {
        list.SaveToIni(file);
        return true;
    };
}

} // namespace

// The configuration file as its four owners share it in one LoadAll or SaveAll: opened and deciphered once,
// each owner reads or writes its own sections in the one table, and a save replaces the file once. A file
// that cannot be opened fails every owner's step, as it failed each of them when each opened it alone.
class TProgramData::TSharedConfigFile
{
public:
    explicit TSharedConfigFile(const std::function<void(TConfigFileOwner)>& fault) : m_fault(fault)
    {
        try {
            m_file.emplace(DataFilePath(QString::fromLatin1(kConfigFileName)));
        } catch (const std::exception&) {
            m_file.reset();
        }
    }

    // Anything raised, or false, fails the owner's step.
    bool Read(TConfigFileOwner owner, const TOwnerStep& read)
    {
        try {
            return m_file && read(*m_file) && Passes(owner);
        } catch (const std::exception&) {
            return false;
        }
    }

    // An owner that fails part-way is undone: the file keeps its sections as they were, and the other
    // owners' sections are still written.
    bool Write(TConfigFileOwner owner, const TOwnerStep& write)
    {
        if (!m_file)
            return false;
        const TSecretIniFile::TSnapshot before = m_file->Snapshot();
        bool written = false;
        try {
            written = write(*m_file) && Passes(owner);
        } catch (const std::exception&) {
            written = false;
        }
        if (!written)
            m_file->Restore(before);
        m_anyWritten = m_anyWritten || written;
        return written;
    }

    // The one replace of the file, when some owner wrote into it; false when it failed, and then no
    // owner's sections were saved. A file that failed validation is never replaced (UpdateFile refuses).
    bool Commit()
    {
        if (!m_anyWritten)
            return true;
        try {
            m_file->UpdateFile();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    bool Passes(TConfigFileOwner owner) const
    {
        if (m_fault)
            m_fault(owner);
        return true;
    }

    const std::function<void(TConfigFileOwner)>& m_fault;
    std::optional<TSecretIniFile> m_file;
    bool m_anyWritten = false;
};

TProgramData::TProgramData(TEngineHooks hooks, TFailureReport report)
    : m_report(std::move(report)), m_mailCheck(TEngineData{m_config, m_approvedAddresses, m_approvedDomains,
                                                           m_controlCodes, m_pendingRemovals},
                                               std::move(hooks)),
      m_senderTraces(m_deletedMails, m_mailCheck.List(), m_controlCodes),
      m_approvedAddresses(&m_senderTraces, m_report), m_approvedDomains(m_report)
{
}

void TProgramData::SetNewAddressNotice(INewAddressNotice* notice)
{
    m_mailCheck.SetNewAddressNotice(notice);
}

bool TProgramData::Step(bool succeeded, const char* failureMessage) const
{
    if (!succeeded && m_report)
        m_report(QString::fromLatin1(failureMessage));
    return succeeded;
}

bool TProgramData::LoadAll()
{
    TSharedConfigFile config(m_ownerFault);
    const auto readGeneral = [this](TSecretIniFile& file) { return m_config.Load(file); };
    bool ok = Step(config.Read(TConfigFileOwner::General, readGeneral),
                   "Unsuccessful reading of general configurations.");
    const bool logLoaded = LoadList(m_deletedMails, kDeletedFileName);
    m_mailCheck.List().LoadFromLog(m_deletedMails); // whatever was read, the shown list follows the log
    ok = Step(logLoaded, "Unsuccessful reading of deleted e-mail data.") && ok;
    ok = Step(config.Read(TConfigFileOwner::ApprovedAddresses, ReadInto(m_approvedAddresses)),
              "Unsuccessful reading of approved addresses.") &&
         ok;
    ok = Step(config.Read(TConfigFileOwner::ApprovedDomains, ReadInto(m_approvedDomains)),
              "Unsuccessful reading of approved domains.") &&
         ok;
    ok = Step(LoadList(m_controlCodes, kCodesFileName), "Unsuccessful reading of control codes.") && ok;
    ok = Step(config.Read(TConfigFileOwner::MailAccounts, ReadInto(m_mailAccounts)),
              "Unsuccessful reading of mail account settings.") &&
         ok;
    return ok;
}

bool TProgramData::SaveAll()
{
    // The configuration file's owners write into one table, replaced once; the messages keep the order of
    // the steps.
    TSharedConfigFile config(m_ownerFault);
    const auto writeGeneral = [this](TSecretIniFile& file) { return m_config.Save(file); };
    const bool general = config.Write(TConfigFileOwner::General, writeGeneral);
    const bool addresses = config.Write(TConfigFileOwner::ApprovedAddresses, WriteFrom(m_approvedAddresses));
    const bool domains = config.Write(TConfigFileOwner::ApprovedDomains, WriteFrom(m_approvedDomains));
    const bool accounts = config.Write(TConfigFileOwner::MailAccounts, WriteFrom(m_mailAccounts));
    const bool replaced = config.Commit();

    bool ok = Step(general && replaced, "Unsuccessful saving of general configurations.");
    ok =
        Step(SaveList(m_deletedMails, kDeletedFileName), "Unsuccessful saving of deleted e-mail data.") && ok;
    ok = Step(addresses && replaced, "Unsuccessful saving of approved addresses.") && ok;
    ok = Step(domains && replaced, "Unsuccessful saving of approved domains.") && ok;
    ok = Step(SaveList(m_controlCodes, kCodesFileName), "Unsuccessful saving of control codes.") && ok;
    ok = Step(accounts && replaced, "Unsuccessful saving of mail account settings.") && ok;
    return ok;
}
