/*
 * Keeps removed messages as files in a Maildir-style folder with tmp, new and cur subfolders.
 * TQuarantineWriter streams one message line by line into a QSaveFile under tmp in 64 KiB blocks,
 * checks the running size against a byte cap, and on Commit saves the file and renames it into
 * new. TQuarantine tracks the files in new that carry its own name pattern, oldest first, with
 * their total size. Expire rescans, drops files past the keep days, trims to the byte cap, deletes
 * stale tmp files and clears log references to files that are gone; Added records a newly
 * committed file and trims again.
 */
#include "engine/Quarantine.h"

#include "common/DataFolder.h"
#include "engine/DeletedMailLog.h"
#include "storage/ConfigSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>

#include <unistd.h>

namespace {

constexpr qsizetype kBlockBytes = 64 * 1024;
constexpr qint64 kBytesPerMb = 1024 * 1024;
constexpr int kStaleTmpSeconds = 24 * 60 * 60; // a write killed half-way leaves its file in "tmp"

const QString kTmp = QStringLiteral("tmp");
const QString kNew = QStringLiteral("new");
const QString kCur = QStringLiteral("cur");

// The host part of a Maildir name: letters, digits and hyphens only, so a name never holds "/" or ":".
QString HostPart()
{
    // Computed once per process; every character other than an ASCII letter, digit or hyphen
    // becomes a hyphen, so "my_host.local" gives "my-host-local".
    static const QString host = [] {
        QString name = QHostInfo::localHostName();
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")), QStringLiteral("-"));
        return name.isEmpty() ? QStringLiteral("localhost") : name;
    }();
    return host;
}

// "<seconds>.M<microseconds>P<process>Q<count>.<host>": unique within the folder, also for several
// processes and several messages within one microsecond.
QString UniqueName()
{
    // The counter is atomic and shared by every writer in the process, so two names made in the
    // same millisecond still differ in their Q part. The M part is the milliseconds within the
    // second times 1000: 5123 ms gives seconds 5 and M123000.
    static std::atomic<int> count{0};
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(ms / 1000)
        .arg((ms % 1000) * 1000)
        .arg(qint64(::getpid()))
        .arg(++count)
        .arg(HostPart());
}

bool OurName(const QString& name)
{
    // Matches only the names UniqueName produces, so FilePath, Scan and Remove never touch files
    // of other names, and a name holding "/" is refused.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]+\\.M[0-9]+P[0-9]+Q[0-9]+\\.[A-Za-z0-9-]+$"));
    return pattern.match(name).hasMatch();
}

bool MakeFolders(const QString& folder)
{
    QDir dir;
    for (const QString& sub : {kTmp, kNew, kCur})
        if (!dir.mkpath(folder + u'/' + sub))
            return false;
    // The messages are the user's mail: no one else may list them.
    return QFile::setPermissions(folder,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

TKeepLimits KeepLimitsOf(const TGeneralParameters& general)
{
    // The megabyte setting is widened to 64 bits before multiplying, so 5000 MB gives
    // 5,242,880,000 bytes without overflowing an int.
    return {general.KeepRemoved(), general.KeepDays(), qint64(general.KeepMb()) * kBytesPerMb};
}

// ---- TQuarantineWriter ----

TQuarantineWriter::TQuarantineWriter(const QString& folder, qint64 maxBytes)
    : m_folder(folder), m_maxBytes(maxBytes)
{
}

TQuarantineWriter::~TQuarantineWriter()
{
    if (m_file)
        m_file->cancelWriting(); // never committed: the temporary file goes
}

bool TQuarantineWriter::Fail(const QString& text)
{
    // Only the first error text is kept; a later failure still cancels the file.
    if (!m_failed)
        m_error = text;
    m_failed = true;
    if (m_file)
        m_file->cancelWriting();
    return false;
}

bool TQuarantineWriter::Open()
{
    if (!MakeFolders(m_folder))
        return Fail(QStringLiteral("The quarantine folder %1 cannot be created.").arg(m_folder));
    m_name = UniqueName();
    m_file = std::make_unique<QSaveFile>(m_folder + u'/' + kTmp + u'/' + m_name);
    if (!m_file->open(QIODevice::WriteOnly))
        return Fail(QStringLiteral("The quarantine file cannot be created: %1").arg(m_file->errorString()));
    // Set before any byte is written, so the text is never readable by others.
    if (!m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Fail(
            QStringLiteral("The quarantine file cannot be made private: %1").arg(m_file->errorString()));
    // A quarter extra room, because the last line appended can push the block past kBlockBytes
    // before it is flushed.
    m_block.reserve(kBlockBytes + kBlockBytes / 4);
    return true;
}

bool TQuarantineWriter::FlushBlock()
{
    if (m_block.isEmpty())
        return true;
    if (m_file->write(m_block) != m_block.size())
        return Fail(QStringLiteral("The quarantine file cannot be written: %1").arg(m_file->errorString()));
    m_block.resize(0); // keeps the capacity
    return true;
}

bool TQuarantineWriter::WriteLine(const QByteArray& line)
{
    if (m_failed || !m_file)
        return false;
    // Each line counts with its newline, so a 10-byte line adds 11; the line that passes the cap
    // fails the writer and cancels the file before it is buffered.
    m_size += line.size() + 1;
    if (m_size > m_maxBytes)
        return Fail(QStringLiteral("The message is larger than the quarantine may hold."));
    m_block += line;
    m_block += '\n';
    // The block is written only once it reaches kBlockBytes; false from here means the write
    // failed.
    return m_block.size() < kBlockBytes || FlushBlock();
}

bool TQuarantineWriter::Commit()
{
    if (m_failed || !m_file)
        return false;
    if (!FlushBlock())
        return false;
    if (!m_file->commit()) {
        m_error = QStringLiteral("The quarantine file cannot be saved: %1").arg(m_file->errorString());
        m_failed = true;
        m_file.reset();
        return false;
    }
    // The QSaveFile is released before the rename, so the file under tmp is closed when it moves.
    m_file.reset();
    // Within one file system a rename is atomic: a reader of "new" sees the whole message or none.
    const QString done = m_folder + u'/' + kTmp + u'/' + m_name;
    if (!QFile::rename(done, m_folder + u'/' + kNew + u'/' + m_name)) {
        // A finished file that cannot be moved is deleted, so tmp is not left holding it.
        QFile::remove(done);
        m_failed = true;
        m_error = QStringLiteral("The quarantine file cannot be moved into place.");
        return false;
    }
    return true;
}

// ---- TQuarantine ----

TQuarantine::TQuarantine(QString folder) : m_folder(std::move(folder)) {}

QString TQuarantine::Folder() const
{
    // An empty folder given to the constructor means the default quarantine folder in the data
    // folder.
    return m_folder.isEmpty() ? DataFilePath(QLatin1String(kQuarantineFolderName)) : m_folder;
}

QString TQuarantine::FilePath(const QString& name) const
{
    // Names outside the pattern, or not a regular file under new, give an empty path, which Remove
    // treats as nothing to do.
    if (!OurName(name))
        return QString();
    const QString path = Folder() + u'/' + kNew + u'/' + name;
    return QFileInfo(path).isFile() ? path : QString();
}

void TQuarantine::Remove(const QString& name)
{
    const QString path = FilePath(name);
    if (path.isEmpty())
        return;
    QFile::remove(path);
    // The tracked list and total change only when the name is in it; a file not yet scanned is
    // just deleted from disk.
    const auto kept =
        std::find_if(m_files.begin(), m_files.end(), [&](const TKept& k) { return k.name == name; });
    if (kept != m_files.end()) {
        m_total -= kept->size;
        m_files.erase(kept);
    }
}

void TQuarantine::Scan()
{
    m_files.clear();
    m_total = 0;
    const QDir dir(Folder() + u'/' + kNew);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (!OurName(info.fileName()))
            continue;
        m_files.push_back({info.fileName(), info.lastModified().toUTC(), info.size()});
        m_total += info.size();
    }
    // Sorted oldest first, ties broken by name, so expiry and trimming always take from the front.
    std::sort(m_files.begin(), m_files.end(), [](const TKept& a, const TKept& b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
}

void TQuarantine::Expire(TDeletedMailLog& log, const TKeepLimits& limits, const QDateTime& now)
{
    Scan();
    // Only files strictly older than now minus the keep days go: with 30 days, a file 30 days and
    // one second old is removed.
    const QDateTime oldest = now.addDays(-limits.days);
    while (!m_files.empty() && m_files.front().time < oldest) {
        QFile::remove(Folder() + u'/' + kNew + u'/' + m_files.front().name);
        m_total -= m_files.front().size;
        m_files.pop_front();
    }
    TrimToCap(log, limits.maxBytes);
    const QDir tmp(Folder() + u'/' + kTmp);
    // Stale tmp files are judged by their modification time alone, more than a day old, with no
    // name check.
    for (const QFileInfo& info : tmp.entryInfoList(QDir::Files | QDir::Hidden))
        if (info.lastModified().secsTo(now) > kStaleTmpSeconds)
            QFile::remove(info.filePath());
    // Every reference to a file that is gone (expired now, or removed by hand) is cleared.
    QSet<QString> present;
    for (const TKept& kept : m_files)
        present.insert(kept.name);
    for (int i = 0; i < log.Count(); ++i) {
        QString& file = log.Items(i).QuarantineFile;
        // Entries marked kTooLargeToKeep are left as they are, since they never had a file.
        if (!file.isEmpty() && file != QLatin1String(kTooLargeToKeep) && !present.contains(file))
            file.clear();
    }
}

void TQuarantine::Added(const QString& name, qint64 size, TDeletedMailLog& log, const TKeepLimits& limits)
{
    // Stamped with the current time rather than the file's own, so the new file sorts last and is
    // the one TrimToCap keeps.
    m_files.push_back({name, QDateTime::currentDateTimeUtc(), size});
    m_total += size;
    TrimToCap(log, limits.maxBytes);
}

void TQuarantine::TrimToCap(TDeletedMailLog& log, qint64 maxBytes)
{
    QStringList removed;
    // The newest file always stays: it was checked against the cap before it was written.
    while (m_total > maxBytes && m_files.size() > 1) {
        // Oldest first: with files of 3, 4 and 5 MB and a 6 MB cap, the 3 and 4 MB files go and 5
        // MB stays; a single remaining file over the cap is kept.
        removed.append(m_files.front().name);
        QFile::remove(Folder() + u'/' + kNew + u'/' + m_files.front().name);
        m_total -= m_files.front().size;
        m_files.pop_front();
    }
    // All removed names are cleared from the log in one pass.
    if (!removed.isEmpty())
        ClearReferences(log, removed);
}

void TQuarantine::ClearReferences(TDeletedMailLog& log, const QStringList& names)
{
    const QSet<QString> gone(names.begin(), names.end());
    for (int i = 0; i < log.Count(); ++i) {
        QString& file = log.Items(i).QuarantineFile;
        if (gone.contains(file))
            file.clear();
    }
}
