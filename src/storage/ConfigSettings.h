// The general configuration: the scalar settings of section "GENERAL", the challenge-mail templates and the
// subject keywords, loaded from and saved to the configuration file in the data folder.
#pragma once

#include "common/DateTime.h"
#include "storage/ApprovedLists.h"
#include "storage/ChallengeTemplates.h"

#include <QString>

#include <cstdint>

class TCustomIniFile;
class TSecretIniFile;

// The protection mode (PROGRAMMODE), stored as its number, which is also its position in the settings
// window's list. A stored number outside these three (8 bits are kept) is carried as it is and, like mode 1,
// neither sends codes on its own nor leaves rejected mail on the server.
enum class TProgramMode : std::uint8_t
{
    ChallengeAutomatically = 0, // "Delete spam and send code automatically"
    ChallengeManually = 1,      // "Delete spam automatically, send code manually"
    MarkForDeletion = 2,        // "Delete spam and send code manually": rejected mail stays on the server
};

class TGeneralParameters
{
public:
    static constexpr char kSection[] = "GENERAL";
    static constexpr int kDefaultNetTestTime = 30000;
    static constexpr int kMinimumNetTestTime = 10000;
    static constexpr int kDefaultChallengeCap = 30;
    static constexpr int kDefaultKeepDays = 30;
    static constexpr int kDefaultKeepMb = 200;
    static constexpr int kDefaultCheckTime = 15; // minutes
    static constexpr int kDefaultPopupCount = 10;
    static constexpr int kDefaultPopupDays = 7;
    // A new record starts in the manual mode, while a file without the key means the automatic one.
    static constexpr TProgramMode kNewProgramMode = TProgramMode::ChallengeManually;
    static constexpr TProgramMode kMissingProgramMode = TProgramMode::ChallengeAutomatically;

    TGeneralParameters(); // LastPopup: now

    void LoadFromIni(TCustomIniFile& file);
    // Writes its keys without erasing the section, so keys this program does not know survive.
    void SaveToIni(TCustomIniFile& file) const;
    void Assign(const TGeneralParameters& source) { *this = source; }

    int NetTestTime() const { return m_netTestTime; }
    void SetNetTestTime(int value); // below 10000: 30000
    int MailLanguage() const { return m_mailLanguage; }
    void SetMailLanguage(int value) { m_mailLanguage = value; }
    const QString& CodeImageText() const { return m_codeImageText; }
    void SetCodeImageText(const QString& value); // trimmed, then one trailing space unless empty
    // The code-image caption followed by the one blank the setter adds: stored files hold it in this form.
    static QString DefaultCodeImageText();
    std::uint8_t ImportMode() const { return m_importMode; }
    void SetImportMode(std::uint8_t value) { m_importMode = value; }
    int CheckTime() const { return m_checkTime; }
    void SetCheckTime(int value) { m_checkTime = value; }
    bool PopupEnabled() const { return m_popupEnabled; }
    void SetPopupEnabled(bool value) { m_popupEnabled = value; }
    int PopupCount() const { return m_popupCount; }
    void SetPopupCount(int value) { m_popupCount = value; }
    int PopupDays() const { return m_popupDays; }
    void SetPopupDays(int value) { m_popupDays = value; }
    TDateTime LastPopup() const { return m_lastPopup; }
    void SetLastPopup(TDateTime value) { m_lastPopup = value; }
    bool NotifyEnabled() const { return m_notifyEnabled; }
    void SetNotifyEnabled(bool value) { m_notifyEnabled = value; }
    TProgramMode Mode() const { return m_programMode; }
    void SetMode(TProgramMode value) { m_programMode = value; }
    // The mode as the stored number (the settings list's position).
    std::uint8_t ProgramMode() const { return std::uint8_t(m_programMode); }
    void SetProgramMode(std::uint8_t value) { m_programMode = TProgramMode(value); }
    // Challenges the check cycle may send per hour over all accounts; 0: no limit. A negative value: 30.
    int ChallengeCap() const { return m_challengeCap; }
    void SetChallengeCap(int value);
    // Removed messages are kept in the quarantine folder before they are deleted from the server, for
    // KeepDays days (below 1: 30) and within KeepMb megabytes for the whole folder (below 1: 200).
    bool KeepRemoved() const { return m_keepRemoved; }
    void SetKeepRemoved(bool value) { m_keepRemoved = value; }
    int KeepDays() const { return m_keepDays; }
    void SetKeepDays(int value);
    int KeepMb() const { return m_keepMb; }
    void SetKeepMb(int value);

private:
    int m_netTestTime = kDefaultNetTestTime;
    int m_mailLanguage = 0;
    QString m_codeImageText = DefaultCodeImageText();
    std::uint8_t m_importMode = 0;
    int m_checkTime = kDefaultCheckTime;
    bool m_popupEnabled = true;
    int m_popupCount = kDefaultPopupCount;
    int m_popupDays = kDefaultPopupDays;
    TDateTime m_lastPopup;
    bool m_notifyEnabled = false;
    TProgramMode m_programMode = kNewProgramMode;
    int m_challengeCap = kDefaultChallengeCap;
    bool m_keepRemoved = true;
    int m_keepDays = kDefaultKeepDays;
    int m_keepMb = kDefaultKeepMb;
};

// The settings window's drop-down lists of CHECKTIME, POPUPCOUNT and POPUPDAYS: item position <-> value.
struct TSettingChoices
{
    static int CheckTimeFromPosition(int position);
    static int PositionOfCheckTime(int minutes);
    static int PopupCountFromPosition(int position);
    static int PositionOfPopupCount(int count);
    static int PopupDaysFromPosition(int position);
    static int PositionOfPopupDays(int days);
};

class TConfigSettings
{
public:
    TConfigSettings() = default;

    TGeneralParameters& GeneralParameters() { return m_general; }
    const TGeneralParameters& GeneralParameters() const { return m_general; }
    TChallengeTemplates& ChallengeTemplates() { return m_challengeTemplates; }
    const TChallengeTemplates& ChallengeTemplates() const { return m_challengeTemplates; }
    TKeywords& AcceptedWords() { return m_acceptedWords; }
    const TKeywords& AcceptedWords() const { return m_acceptedWords; }

    // True once the configuration file was read, or found missing: only then may Save write it, so a file
    // that exists but cannot be read is never overwritten.
    bool ConfigLoaded() const { return m_configLoaded; }

    // From the configuration file in the data folder; false on any failure.
    bool Load();
    // Writes the general settings and the keywords (never the templates); false when the file could not be
    // loaded or written.
    bool Save();
    bool Load(const QString& fileName);
    bool Save(const QString& fileName);
    // The same on a file the caller opened and writes back itself (the owners of one file share it): Load
    // reads this record's sections; Save writes them into the table without writing the file.
    bool Load(TSecretIniFile& file);
    bool Save(TCustomIniFile& file) const;

    void Assign(const TConfigSettings& source);
    QString ChallengeText() const; // the template body for MailLanguage

private:
    TGeneralParameters m_general;
    TChallengeTemplates m_challengeTemplates;
    TKeywords m_acceptedWords;
    bool m_configLoaded = false;
};
