/*
 * Gives each scheduler state a fixed English name, spelled as its enumerator.
 */
#include "shell/SchedulerState.h"

QString SchedulerStateName(TSchedulerState state)
{
    switch (state) {
    case TSchedulerState::Active:
        return QStringLiteral("Active");
    case TSchedulerState::Inactive:
        return QStringLiteral("Inactive");
    case TSchedulerState::Paused:
        return QStringLiteral("Paused");
    case TSchedulerState::Offline:
        return QStringLiteral("Offline");
    case TSchedulerState::Checking:
        return QStringLiteral("Checking");
    case TSchedulerState::ConfigSuspended:
        return QStringLiteral("ConfigSuspended");
    }
    // Only a value that matches no enumerator, such as one cast from an out-of-range number,
    // reaches this line.
    return QStringLiteral("Unknown");
}
