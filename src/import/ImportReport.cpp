/*
 * Writes import problems as Qt warnings and opens source files, reporting only a file that exists
 * yet fails to open.
 */
#include "import/ImportReport.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

void ReportImportProblem(const QString& what, const QString& reason)
{
    qWarning().noquote() << QStringLiteral("Address import: %1: %2").arg(what, reason);
}

bool OpenPlainFile(QFile& file)
{
    if (!QFileInfo(file).isFile())
        return false;
    if (file.open(QIODevice::ReadOnly))
        return true;
    ReportImportProblem(file.fileName(), file.errorString());
    return false;
}
