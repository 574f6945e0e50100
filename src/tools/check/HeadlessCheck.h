// The headless check: options (also those of the kept messages), the dry run's report line, and the run
// itself with its exit code.
#pragma once

#include "common/CommandLine.h"
#include "engine/MailCheck.h"
#include "protocols/LineConnection.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

enum TCheckExitCode
{
    kCheckSucceeded = 0,
    kCheckFailed =
        1, // an account failed, a challenge could not be sent, or the data files could not be read or saved
    kCheckUsage = 2, // bad arguments, or another process holds the data folder
};

struct TCheckOptions
{
    QString dataDir; // empty: the program's folder
    bool dryRun = false;
    bool listQuarantine = false;              // list the kept messages instead of checking
    QStringList restoreIds;                   // restore these kept messages instead of checking
    int networkTimeoutMs = kNetworkTimeoutMs; // no option sets it: tests shorten the wait for a silent server
};

// siftgate-check's command line: its options and how they go together, besides --help and --version.
class TCheckCommandLine
{
public:
    TCheckCommandLine();
    // The arguments after the program name; Run fills Options().
    TCommandLine::Outcome Parse(const QStringList& arguments);
    const TCheckOptions& Options() const { return m_options; }
    const TCommandLine& Line() const { return m_line; }

private:
    TCommandLine m_line;
    TCheckOptions m_options;
};

// The arguments after the program name; nothing when they are not understood (or ask for help or version).
std::optional<TCheckOptions> ParseCheckArguments(const QStringList& arguments);

// number, verdict, size, sender, local date "yyyy-MM-dd HH:mm:ss", subject, separated by tabs.
QString VerdictLine(const TMessageVerdict& verdict);

// Needs a QGuiApplication (the code picture is drawn offscreen).
int RunHeadlessCheck(const TCheckOptions& options, QTextStream& out, QTextStream& err);
