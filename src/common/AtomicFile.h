// Writing a whole file so that readers see either the old or the new content, never a torn one: a private
// temporary file beside the target is written and flushed, then renamed over it. New files are owner-only
// (0600), since data files hold passwords.
#pragma once

#include <QByteArray>
#include <QString>

// Returns false and fills *error (when given) if anything failed; the old file is then untouched.
bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error = nullptr);
