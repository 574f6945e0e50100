// The two ways an import runs: from the settings window's import button, and once at program start according
// to the start-up import mode. Both collect, drop what is approved already and let the user choose.
#pragma once

#include "platform/Platform.h"

#include <QString>

#include <functional>
#include <optional>

class QAction;
class QWidget;
class TApprovedAddresses;
class TImportedAddresses;

// Shown by the settings window's import when nothing is left to choose from.
extern const char kNoAddressesToImport[];

// Start-up import modes of the general configuration.
enum class TStartupImportMode
{
    None = 0,
    AddressBook = 1,
    AllAddresses = 2,
};

// The dialogs an import asks; the program uses the real windows, tests a scripted stand-in.
class TImportDialogs
{
public:
    virtual ~TImportDialogs() = default;
    // Nothing when the user cancels; otherwise whether mail folders are included.
    virtual std::optional<bool> AskScope(QWidget* parent) = 0;
    virtual void SelectAddresses(const TImportedAddresses& collected, TApprovedAddresses& approved,
                                 QWidget* parent) = 0;
};

class TWidgetImportDialogs final : public TImportDialogs
{
public:
    std::optional<bool> AskScope(QWidget* parent) override;
    void SelectAddresses(const TImportedAddresses& collected, TApprovedAddresses& approved,
                         QWidget* parent) override;
};

using TInformUser = std::function<void(const QString& message)>;

class TAddressImport
{
public:
    explicit TAddressImport(TImportDialogs& dialogs, const TPlatform& platform = Platform());

    // The settings window's import. Returns true when an import ran; the approved list is then sorted again
    // and the caller refreshes its view of it. `inform` reports an empty result.
    bool RunFromSettings(TApprovedAddresses& approved, QWidget* parent, const TInformUser& inform);
    // The start-up import: the action that opens the main window (may be null) is disabled meanwhile.
    void RunAtStartup(TStartupImportMode mode, TApprovedAddresses& approved, QAction* aiOpen,
                      QWidget* parent);

private:
    TImportDialogs& m_dialogs;
    const TPlatform& m_platform;
};

// Set while the start-up import runs; the settings window's import does nothing then.
bool IsImportRunning();
