// What the address import could not read goes to the journal (stderr), one line per source or file with the
// reason: a user whose addresses did not arrive can learn why, while the dialogs stay as they are.
#pragma once

#include <QString>

class QFile;

// "Address import: <what>: <reason>"; `what` names the file (or the source when it has no file).
void ReportImportProblem(const QString& what, const QString& reason);

// Opens a plain file of a source for reading. One that exists but cannot be opened is reported; anything
// else (missing, a folder) is not a file of the source and is passed over in silence.
bool OpenPlainFile(QFile& file);
