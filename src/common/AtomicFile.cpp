/*
 * Writes a whole file through QSaveFile: the content goes into a temporary file beside the target,
 * which replaces the target only when commit succeeds.
 */
#include "common/AtomicFile.h"

#include <QFileDevice>
#include <QSaveFile>

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
    QSaveFile file(path);
    // Every failure before commit records the reason with the file's own error text and cancels
    // the write, so the target keeps its old content.
    const auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(what, file.errorString());
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot open %1 for writing").arg(path));
    // Set before any byte is written, so the temporary file is never readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot make %1 private").arg(path));
    if (file.write(content) != content.size())
        return fail(QStringLiteral("cannot write %1").arg(path));
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot save %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
