// The scheduler's states and the tray pictures that show them.
#pragma once

#include <QString>

enum class TSchedulerState : unsigned char
{
    Active = 0,          // filtering on; checks run when due
    Inactive = 1,        // switched off by the user
    Paused = 2,          // switched off until PauseUntil
    Offline = 3,         // no connection at the last tick
    Checking = 4,        // a check is running
    ConfigSuspended = 5, // a window that edits data is open; no check starts
};

enum class TTrayImage : unsigned char
{
    Normal = 0,
    Inactive = 1,
    Error = 2,
    Checking = 3,
    Animated = 4, // cycles through the animation frames, one per second
};

QString SchedulerStateName(TSchedulerState state); // "Active" ... "ConfigSuspended"
