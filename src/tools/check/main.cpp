// siftgate-check [--data-dir DIR] [--dry-run | --list-quarantine | --restore ID...]: one forced check of
// every mail account without a desktop, or the list of the kept messages, or the restore of some of them.
#include "HeadlessCheck.h"
#include "HeadlessQuarantine.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    // The code picture is drawn into an image: no display is needed, so never ask for one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    TCheckCommandLine commandLine;
    const TCommandLine::Outcome outcome = commandLine.Parse(app.arguments().mid(1));
    if (outcome != TCommandLine::Outcome::Run)
        return commandLine.Line().Answer(outcome, out, err);
    const TCheckOptions& options = commandLine.Options();
    if (options.listQuarantine)
        return RunListQuarantine(options, out, err);
    if (!options.restoreIds.isEmpty())
        return RunRestore(options, err);
    return RunHeadlessCheck(options, out, err);
}
