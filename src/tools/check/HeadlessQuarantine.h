// The kept messages without a desktop: listing them, and restoring some of them to the mailbox, for users who
// run siftgate-check on a server.
#pragma once

#include "HeadlessCheck.h"

#include <QTextStream>

// id (the kept file's name), local date "yyyy-MM-dd HH:mm:ss", sender, subject, separated by tabs; one line
// per kept message that a log record names. Reads only and takes no lock, so it works beside the tray
// program.
int RunListQuarantine(const TCheckOptions& options, QTextStream& out, QTextStream& err);
// Restores the messages of options.restoreIds. Exit code 0 when all were restored, 1 when one failed (its
// reason on stderr), 2 when an id names no kept message (nothing is restored then).
int RunRestore(const TCheckOptions& options, QTextStream& err);
