/*
 * Writes each import problem as one warning line to Qt's message log.
 */
#include "import/uImportReport.h"

#include <QDebug>

void ReportImportProblem(const QString& what, const QString& reason)
{
    qWarning().noquote() << QStringLiteral("Address import: %1: %2").arg(what, reason);
}
