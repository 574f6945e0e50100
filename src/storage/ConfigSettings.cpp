/*
 * Loads and saves the GENERAL settings together with the challenge templates and the subject
 * keywords, and maps the settings window's list positions to values. Load reads all three parts
 * from one file and records in m_configLoaded whether a later Save may write. Save refuses when
 * that flag is false, puts only the general keys and the keywords into the table, and the
 * file-name overload then writes the file with UpdateFile. Setters that have a floor replace
 * out-of-range values with their defaults, and LoadFromIni passes stored values through them, so a
 * file gets the same rules as the window.
 */
#include "storage/ConfigSettings.h"

#include "common/DataFolder.h"
#include "storage/SecretIniFile.h"

#include <array>

namespace {

// Keys of section "GENERAL", declared once.
const QString kNetTestTime = QStringLiteral("NETTESTTIME");
const QString kMailLanguage = QStringLiteral("MAILLANGUAGE");
const QString kCodeImageText = QStringLiteral("CODEIMAGETEXT");
const QString kImportMode = QStringLiteral("IMPORTMODE");
const QString kCheckTime = QStringLiteral("CHECKTIME");
const QString kPopupEnabled = QStringLiteral("POPUPENABLED");
const QString kPopupCount = QStringLiteral("POPUPCOUNT");
const QString kPopupDays = QStringLiteral("POPUPDAYS");
const QString kLastPopup = QStringLiteral("LASTPOPUP");
const QString kNotifyEnabled = QStringLiteral("NOTIFYENABLED");
const QString kProgramMode = QStringLiteral("PROGRAMMODE");
const QString kChallengeCap = QStringLiteral("CHALLENGECAP");
const QString kKeepRemoved = QStringLiteral("KEEPREMOVED");
const QString kKeepDays = QStringLiteral("KEEPDAYS");
const QString kKeepMb = QStringLiteral("KEEPMB");

// The values in list order: position 5 of CHECKTIME is 15 minutes, the default.
constexpr std::array kCheckTimeChoices{1, 2, 3, 5, 10, 15, 20, 30, 45, 60, 120, 180, 240};
constexpr std::array kPopupCountChoices{1, 2, 3, 5, 10, 20, 30, 50, 100};
constexpr std::array kPopupDaysChoices{1, 2, 3, 5, 7, 10, 15, 20, 30};

// A position outside the table yields the caller's fallback. E.g. position -1 or 13 gives 15 for
// CHECKTIME and 0 for the two popup lists.
template <class Table> int ValueAt(const Table& table, int position, int outside)
{
    return position >= 0 && position < int(table.size()) ? table[size_t(position)] : outside;
}

// A value not in the table maps to position 0, the first choice. E.g. a stored CHECKTIME of 7
// shows as 1 minute in the list.
template <class Table> int PositionOf(const Table& table, int value)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == value)
            return int(i);
    }
    return 0;
}

} // namespace

// ---- TGeneralParameters ----

TGeneralParameters::TGeneralParameters() : m_lastPopup(Now()) {}

QString TGeneralParameters::DefaultCodeImageText()
{
    return QLatin1String(kCodeImageCaption) + QLatin1Char(' ');
}

void TGeneralParameters::SetNetTestTime(int value)
{
    // The floor picks the default rather than clamping: 5000 becomes 30000, not 10000.
    m_netTestTime = value < kMinimumNetTestTime ? kDefaultNetTestTime : value;
}

void TGeneralParameters::SetCodeImageText(const QString& value)
{
    const QString trimmed = TrimBlanks(value);
    // Trimming first means a value that already ends in its one blank comes back unchanged, so a
    // load followed by a save keeps it stable. An all-blank text stays empty, without the space.
    m_codeImageText = trimmed.isEmpty() ? trimmed : trimmed + QLatin1Char(' ');
}

void TGeneralParameters::SetChallengeCap(int value)
{
    // 0 passes through and means no limit; only negative values fall back to 30.
    m_challengeCap = value < 0 ? kDefaultChallengeCap : value;
}

void TGeneralParameters::SetKeepDays(int value)
{
    m_keepDays = value < 1 ? kDefaultKeepDays : value;
}

void TGeneralParameters::SetKeepMb(int value)
{
    m_keepMb = value < 1 ? kDefaultKeepMb : value;
}

void TGeneralParameters::LoadFromIni(TCustomIniFile& file)
{
    const QString section = QLatin1String(kSection);
    SetNetTestTime(file.ReadInteger(section, kNetTestTime, kDefaultNetTestTime));
    m_mailLanguage = file.ReadInteger(section, kMailLanguage, 0);
    SetCodeImageText(file.ReadString(section, kCodeImageText, DefaultCodeImageText()));
    // Only the low 8 bits are kept, so a stored 257 reads as 1.
    m_importMode = std::uint8_t(file.ReadInteger(section, kImportMode, 0) & 0xFF);
    // CHECKTIME, POPUPCOUNT and POPUPDAYS are kept as read, without checking them against the
    // choice tables; PositionOf then shows an unlisted value as the first choice.
    m_checkTime = file.ReadInteger(section, kCheckTime, kDefaultCheckTime);
    m_popupEnabled = file.ReadBool(section, kPopupEnabled, true);
    m_popupCount = file.ReadInteger(section, kPopupCount, kDefaultPopupCount);
    m_popupDays = file.ReadInteger(section, kPopupDays, kDefaultPopupDays);
    // A file without LASTPOPUP counts from the moment of loading.
    m_lastPopup = file.ReadFloat(section, kLastPopup, Now());
    m_notifyEnabled = file.ReadBool(section, kNotifyEnabled, false);
    // A missing key gives the automatic mode, unlike a new record. Numbers outside 0..2 are kept
    // as their low 8 bits rather than rejected.
    m_programMode = TProgramMode(file.ReadInteger(section, kProgramMode, int(kMissingProgramMode)) & 0xFF);
    SetChallengeCap(file.ReadInteger(section, kChallengeCap, kDefaultChallengeCap));
    m_keepRemoved = file.ReadBool(section, kKeepRemoved, true);
    SetKeepDays(file.ReadInteger(section, kKeepDays, kDefaultKeepDays));
    SetKeepMb(file.ReadInteger(section, kKeepMb, kDefaultKeepMb));
}

// Writes every key that LoadFromIni reads, by name, so the differing order of the keys here does
// not matter.
void TGeneralParameters::SaveToIni(TCustomIniFile& file) const
{
    const QString section = QLatin1String(kSection);
    file.WriteInteger(section, kNetTestTime, m_netTestTime);
    file.WriteInteger(section, kMailLanguage, m_mailLanguage);
    file.WriteString(section, kCodeImageText, m_codeImageText);
    file.WriteInteger(section, kImportMode, m_importMode);
    file.WriteInteger(section, kCheckTime, m_checkTime);
    file.WriteInteger(section, kPopupCount, m_popupCount);
    file.WriteInteger(section, kPopupDays, m_popupDays);
    file.WriteBool(section, kPopupEnabled, m_popupEnabled);
    file.WriteFloat(section, kLastPopup, m_lastPopup);
    file.WriteBool(section, kNotifyEnabled, m_notifyEnabled);
    file.WriteInteger(section, kProgramMode, int(m_programMode));
    file.WriteInteger(section, kChallengeCap, m_challengeCap);
    file.WriteBool(section, kKeepRemoved, m_keepRemoved);
    file.WriteInteger(section, kKeepDays, m_keepDays);
    file.WriteInteger(section, kKeepMb, m_keepMb);
}

// ---- TSettingChoices ----

int TSettingChoices::CheckTimeFromPosition(int position)
{
    return ValueAt(kCheckTimeChoices, position, TGeneralParameters::kDefaultCheckTime);
}
int TSettingChoices::PositionOfCheckTime(int minutes)
{
    return PositionOf(kCheckTimeChoices, minutes);
}
int TSettingChoices::PopupCountFromPosition(int position)
{
    return ValueAt(kPopupCountChoices, position, 0);
}
int TSettingChoices::PositionOfPopupCount(int count)
{
    return PositionOf(kPopupCountChoices, count);
}
int TSettingChoices::PopupDaysFromPosition(int position)
{
    return ValueAt(kPopupDaysChoices, position, 0);
}
int TSettingChoices::PositionOfPopupDays(int days)
{
    return PositionOf(kPopupDaysChoices, days);
}

// ---- TConfigSettings ----

bool TConfigSettings::Load()
{
    return Load(DataFilePath(QLatin1String(kConfigFileName)));
}

bool TConfigSettings::Save()
{
    return Save(DataFilePath(QLatin1String(kConfigFileName)));
}

bool TConfigSettings::Load(const QString& fileName)
{
    try {
        TSecretIniFile file(fileName);
        // Any exception from opening the file lands in the catch below, which also blocks saving.
        return Load(file);
    } catch (const std::exception&) {
        m_configLoaded = false; // never overwrite a file that could not be read
        return false;
    }
}

bool TConfigSettings::Save(const QString& fileName)
{
    try {
        TSecretIniFile file(fileName);
        if (!Save(file))
            return false;
        // Save(file) only fills the table; UpdateFile is the step that writes it, so nothing
        // reaches the disk when saving is refused.
        file.UpdateFile();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TConfigSettings::Load(TSecretIniFile& file)
{
    try {
        // Taken before anything is read. For a file that exists but that Loaded() reports as not
        // loaded, m_configLoaded ends false and Save is refused.
        const bool existed = file.FileExists();
        m_general.LoadFromIni(file);
        // If a part throws, the parts read before it have already been replaced, while the flag in
        // the catch still blocks saving.
        m_challengeTemplates.LoadFromIni(file);
        m_acceptedWords.LoadFromIni(file);
        // A missing file is a fresh installation: what the user sets may be saved (the save creates it).
        m_configLoaded = file.Loaded() || !existed;
        return true;
    } catch (const std::exception&) {
        m_configLoaded = false; // never overwrite a file that could not be read
        return false;
    }
}

bool TConfigSettings::Save(TCustomIniFile& file) const
{
    // Refused before any key is written, so the table stays exactly as it was loaded.
    if (!m_configLoaded)
        return false;
    try {
        m_general.SaveToIni(file);
        // The templates are never written back; this program only reads them.
        m_acceptedWords.SaveToIni(file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TConfigSettings::Assign(const TConfigSettings& source)
{
    if (&source == this)
        return;
    m_general.Assign(source.m_general);
    m_challengeTemplates.Assign(source.m_challengeTemplates);
    m_acceptedWords.Assign(source.m_acceptedWords);
    // The flag is copied too, so a copy of settings that could not be loaded cannot save either.
    m_configLoaded = source.m_configLoaded;
}

QString TConfigSettings::ChallengeText() const
{
    // GetText falls back to the first template when the chosen language has none or only a blank
    // body.
    return m_challengeTemplates.GetText(m_general.MailLanguage());
}
