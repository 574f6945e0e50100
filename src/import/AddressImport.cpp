/*
 * Runs an address import either from the settings window or at program start. Both paths collect
 * addresses through the platform, remove those already approved and then let the user pick through
 * the dialogs object. A file-wide flag marks a running start-up import. A scope object sets that
 * flag and disables the open action for as long as that import runs.
 */
#include "import/AddressImport.h"

#include "import/ImportSelectionDialog.h"
#include "import/ImportStartDialog.h"
#include "import/ImportedAddresses.h"
#include "storage/ApprovedLists.h"

#include <QAction>

const char kNoAddressesToImport[] =
    "No addresses to import were found in the address book or the message folders, "
    "or the import was unsuccessful.";

namespace {

// Set and cleared only by TStartupImportScope.
bool g_importRunning = false;

// The start-up import's marks, cleared however the import ends.
class TStartupImportScope
{
public:
    explicit TStartupImportScope(QAction* aiOpen) : m_aiOpen(aiOpen)
    {
        if (m_aiOpen)
            m_aiOpen->setEnabled(false);
        g_importRunning = true;
    }
    // Also runs when collecting or a dialog throws, so the action is enabled again and the flag
    // dropped on every way out.
    ~TStartupImportScope()
    {
        if (m_aiOpen)
            m_aiOpen->setEnabled(true);
        g_importRunning = false;
    }
    TStartupImportScope(const TStartupImportScope&) = delete;
    TStartupImportScope& operator=(const TStartupImportScope&) = delete;

private:
    QAction* m_aiOpen;
};

} // namespace

std::optional<bool> TWidgetImportDialogs::AskScope(QWidget* parent)
{
    return TImportStartDialog::Execute(parent);
}

void TWidgetImportDialogs::SelectAddresses(const TImportedAddresses& collected, TApprovedAddresses& approved,
                                           QWidget* parent)
{
    TImportSelectionDialog::Execute(collected, approved, parent);
}

TAddressImport::TAddressImport(TImportDialogs& dialogs, const TPlatform& platform)
    : m_dialogs(dialogs), m_platform(platform)
{
}

// The scope is asked before the running check. A user can therefore answer the dialog while the
// start-up import runs; the answer is then discarded and false returned. When an import does run,
// the list is sorted again even if nothing was found.
bool TAddressImport::RunFromSettings(TApprovedAddresses& approved, QWidget* parent, const TInformUser& inform)
{
    const std::optional<bool> includeMailFolders = m_dialogs.AskScope(parent);
    if (!includeMailFolders || IsImportRunning())
        return false;
    TImportedAddresses collected(*includeMailFolders, m_platform);
    collected.RemoveApproved(approved);
    if (collected.Count() == 0) {
        if (inform)
            inform(QString::fromLatin1(kNoAddressesToImport));
    } else {
        m_dialogs.SelectAddresses(collected, approved, parent);
    }
    approved.Sort();
    return true;
}

void TAddressImport::RunAtStartup(TStartupImportMode mode, TApprovedAddresses& approved, QAction* aiOpen,
                                  QWidget* parent)
{
    if (mode == TStartupImportMode::None)
        return;
    const TStartupImportScope scope(aiOpen);
    // Only AllAddresses includes mail folders; AddressBook collects without them.
    TImportedAddresses collected(mode == TStartupImportMode::AllAddresses, m_platform);
    collected.RemoveApproved(approved);
    if (collected.Count() > 0)
        m_dialogs.SelectAddresses(collected, approved, parent);
}

bool IsImportRunning()
{
    return g_importRunning;
}
