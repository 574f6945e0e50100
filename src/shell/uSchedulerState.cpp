/*
 * Gives each of the six scheduler states a fixed English name for text output. Any other value
 * yields "Unknown" rather than an empty string.
 */
#include "shell/uSchedulerState.h"

QString SchedulerStateName(SchedulerState state)
{
    switch (state) {
    case SchedulerState::Active:
        return QStringLiteral("Active");
    case SchedulerState::Inactive:
        return QStringLiteral("Inactive");
    case SchedulerState::Paused:
        return QStringLiteral("Paused");
    case SchedulerState::Offline:
        return QStringLiteral("Offline");
    case SchedulerState::Checking:
        return QStringLiteral("Checking");
    case SchedulerState::ConfigSuspended:
        return QStringLiteral("ConfigSuspended");
    }
    return QStringLiteral("Unknown");
}
