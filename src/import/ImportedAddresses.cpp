/*
 * Gathers addresses from every foreign mail source into one map keyed by the trimmed, lower-cased
 * address. The constructor shows a wait cursor while Collect asks each source in a fixed order
 * through AskGuarded, so one source's exception is reported and the rest still run. Eudora,
 * Mozilla and Thunderbird share a single guard. Add keeps the first entry per key and fills its
 * name only while it is empty. AddCleaned strips quotes first. Items serves pointers in the map's
 * iteration order, rebuilt lazily after any change.
 */
#include "import/ImportedAddresses.h"

#include "common/Errors.h"
#include "import/DbxReader.h"
#include "import/EudoraImporter.h"
#include "import/ImportReport.h"
#include "import/NetscapeImporter.h"
#include "import/ThunderbirdAddressBooks.h"
#include "protocols/MessageHeaders.h"
#include "storage/ApprovedLists.h"

#include <QCursor>
#include <QGuiApplication>

#include <exception>

namespace {

// The wait cursor for the length of a collection, restored however the collection ends.
class TWaitCursor
{
public:
    // Only a QGuiApplication can set an override cursor. Under a core-only application nothing is
    // changed, and so nothing is restored.
    TWaitCursor() : m_shown(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (m_shown)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~TWaitCursor()
    {
        if (m_shown)
            QGuiApplication::restoreOverrideCursor();
    }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool m_shown; // a program without a window system has no cursor to change
};

bool IsQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

QString CleanQuoted(const QString& value)
{
    QString cleaned = value.trimmed();
    if (cleaned == QLatin1String("*") || (!cleaned.isEmpty() && IsQuote(cleaned.front())))
        cleaned.remove(0, 1);
    if (!cleaned.isEmpty() && IsQuote(cleaned.back()))
        cleaned.chop(1);
    return cleaned;
}

// A source that fails on its own contributes what it added before the failure, is reported with its reason,
// and the next source is asked.
template <class Source> void AskGuarded(const QString& name, Source&& source)
{
    // Only ESiftGate and std::exception are caught; an exception of any other type leaves Collect.
    try {
        source();
    } catch (const ESiftGate& e) {
        ReportImportProblem(name, e.reason());
    } catch (const std::exception& e) {
        ReportImportProblem(name, QString::fromLocal8Bit(e.what()));
    }
}

void TakeImporterAddresses(const TImporterAddresses& found, TImportedAddresses& list)
{
    // Add removes duplicates against what earlier sources already gave.
    for (int i = 0; i < found.Count(); ++i)
        list.Add(found.Address(i), found.Name(i));
}

} // namespace

// Normalised the same way as the map key, so Address() equals the key.
TImportedAddress::TImportedAddress(const QString& address, const QString& name)
    : m_address(address.trimmed().toLower()), m_name(name.trimmed())
{
}

QString TImportedAddress::DisplayText() const
{
    if (m_name.trimmed().isEmpty())
        return m_address;
    return QStringLiteral("%1 (%2)").arg(m_address, m_name);
}

TImportedAddresses::TImportedAddresses(bool includeMailFolders, const TPlatform& platform)
{
    TWaitCursor wait;
    Collect(includeMailFolders, platform);
}

void TImportedAddresses::Collect(bool includeMailFolders, const TPlatform& platform)
{
    const TForeignMailStores& stores = platform.ForeignMailStores();
    const TAddressPairSink add = [this](const QString& address, const QString& name) { Add(address, name); };
    const TAddressPairSink addCleaned = [this](const QString& address, const QString& name) {
        AddCleaned(address, name);
    };
    // The order matters: for a duplicate address the earlier source's name wins unless it is
    // empty.
    AskGuarded(QStringLiteral("Outlook"), [&] { stores.ReadOutlook(includeMailFolders, add, addCleaned); });
    AskGuarded(QStringLiteral("the Windows Address Book"), [&] { stores.ReadWindowsAddressBook(add); });
    if (includeMailFolders)
        AskGuarded(QStringLiteral("the Outlook Express mail folders"),
                   [&] { ReadOutlookExpressStore(stores.OutlookExpressStoreFolder(), add); });
    // A failure that escapes the file-based sources ends the collecting; what was found so far is kept.
    AskGuarded(QStringLiteral("the Eudora and Mozilla sources"),
               [&] { CollectFileSources(includeMailFolders, platform); });
}

void TImportedAddresses::CollectFileSources(bool includeMailFolders, const TPlatform& platform)
{
    TEudoraImporter eudora(platform.ForeignMailStores());
    eudora.Run(includeMailFolders);
    TakeImporterAddresses(eudora.Addresses(), *this);

    // The profile list is worked out once and shared by the Netscape reader and the Thunderbird
    // address books.
    const QStringList profiles = MozillaProfileFolders(platform.HomeFolder());
    TNetscapeImporter netscape;
    netscape.Run(profiles, includeMailFolders);
    TakeImporterAddresses(netscape.Addresses(), *this);

    for (const QString& book : ThunderbirdAddressBookFiles(profiles))
        ReadThunderbirdAddressBook(
            book, [this](const QString& address, const QString& name) { Add(address, name); });
}

void TImportedAddresses::Add(const QString& address, const QString& name)
{
    // The check runs on the address as given, before trimming and lower-casing.
    if (!IsValidAddress(address))
        return;
    const QString key = address.trimmed().toLower();
    const auto known = m_byAddress.find(key);
    if (known != m_byAddress.end()) {
        if (known->second.Name().trimmed().isEmpty())
            known->second.SetName(name);
        return;
    }
    m_byAddress.emplace(key, TImportedAddress(key, name));
    // The cached pointer list would miss the new entry, so it is marked for a rebuild.
    m_orderedValid = false;
}

void TImportedAddresses::AddCleaned(const QString& address, const QString& name)
{
    const QString cleanAddress = CleanQuoted(address);
    if (!IsValidAddress(cleanAddress))
        return;
    const QString cleanName = CleanQuoted(name);
    Add(cleanAddress, IsValidAddress(cleanName) ? QString() : cleanName);
}

void TImportedAddresses::RemoveApproved(TApprovedAddresses& approved)
{
    // An approved entry without a name takes the collected one before the collected entry is
    // erased, so what remains for selection holds only new addresses.
    for (int i = 0; i < approved.Count(); ++i) {
        TApprovedAddress& entry = approved.Items(i);
        const auto found = m_byAddress.find(entry.Address().trimmed().toLower());
        if (found == m_byAddress.end())
            continue;
        if (entry.Name().trimmed().isEmpty())
            entry.SetName(found->second.Name());
        m_byAddress.erase(found);
        m_orderedValid = false;
    }
}

const TImportedAddress& TImportedAddresses::Items(int index) const
{
    // The cached pointers point into the map and hold until the next Add or RemoveApproved clears
    // the flag. An index out of range makes at() throw std::out_of_range.
    if (!m_orderedValid) {
        m_ordered.clear();
        m_ordered.reserve(m_byAddress.size());
        for (const auto& entry : m_byAddress)
            m_ordered.push_back(&entry.second);
        m_orderedValid = true;
    }
    return *m_ordered.at(size_t(index));
}
