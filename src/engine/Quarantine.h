// The quarantine: removed messages kept whole for a while before the check deletes them from the server, so
// that a wrongly removed message can be read or brought back. The folder "quarantine" in the data folder is
// a Maildir (tmp, new, cur), one owner-only file per message with LF line ends; the log record of a message
// names its file. Files go by age (KEEPDAYS) and, oldest first, by the size of the whole folder (KEEPMB).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSaveFile>
#include <QString>

#include <deque>
#include <memory>

class TDeletedMailLog;
class TGeneralParameters;

inline constexpr char kQuarantineFolderName[] = "quarantine";

// What the general settings say about keeping removed messages.
struct TKeepLimits
{
    bool keep = true;
    int days = 30;
    qint64 maxBytes = 200LL * 1024 * 1024; // the whole folder
};
TKeepLimits KeepLimitsOf(const TGeneralParameters& general);

// Writes one message into the quarantine, line by line, in blocks: a message of any size costs one block of
// memory. The file appears in "new" only once it is complete and on disk; on every other way out nothing
// is left behind.
class TQuarantineWriter
{
public:
    // maxBytes: the file may not grow beyond this (the folder's cap); a longer text fails the write.
    TQuarantineWriter(const QString& folder, qint64 maxBytes);
    ~TQuarantineWriter();
    TQuarantineWriter(const TQuarantineWriter&) = delete;
    TQuarantineWriter& operator=(const TQuarantineWriter&) = delete;

    bool Open();
    // Appends the line and a LF; false once anything failed (then every further call is false, too).
    bool WriteLine(const QByteArray& line);
    // Flushes, syncs and moves the file into "new"; false (with ErrorText) when any step failed.
    bool Commit();

    const QString& Name() const { return m_name; } // the file name in "new"
    qint64 Size() const { return m_size; }
    const QString& ErrorText() const { return m_error; }

private:
    bool Fail(const QString& text);
    bool FlushBlock();

    QString m_folder;
    qint64 m_maxBytes;
    QString m_name;
    std::unique_ptr<QSaveFile> m_file;
    QByteArray m_block;
    qint64 m_size = 0;
    bool m_failed = false;
    QString m_error;
};

class TQuarantine
{
public:
    // The folder; empty: "quarantine" in the data folder at the time of each call.
    explicit TQuarantine(QString folder = {});

    QString Folder() const;
    // The path of a kept file by the name a log record holds; empty when the name is not one of ours (a
    // name from a data file never leads outside the folder) or the file is gone.
    QString FilePath(const QString& name) const;
    // Removes the kept file of that name (if any).
    void Remove(const QString& name);

    // Reads the folder (once per check): removes files older than the limit and, oldest first, files beyond
    // the folder's cap, and clears the log references to every file that is gone.
    void Expire(TDeletedMailLog& log, const TKeepLimits& limits,
                const QDateTime& now = QDateTime::currentDateTimeUtc());
    // A file the check just kept: counted, then the oldest files go until the folder fits its cap again.
    void Added(const QString& name, qint64 size, TDeletedMailLog& log, const TKeepLimits& limits);

private:
    struct TKept
    {
        QString name;
        QDateTime time;
        qint64 size;
    };
    void Scan();
    void TrimToCap(TDeletedMailLog& log, qint64 maxBytes);
    static void ClearReferences(TDeletedMailLog& log, const QStringList& names);

    QString m_folder;
    std::deque<TKept> m_files; // oldest first
    qint64 m_total = 0;
};
