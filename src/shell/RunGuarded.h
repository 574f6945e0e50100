// Handlers run from the event loop must not let an error escape into Qt. An error that escapes a handler
// shows no dialog (the program goes on), but it is written once to the standard error stream, so that a
// user or a packager can see in the journal why, say, a check did nothing.
#pragma once

#include <QDebug>

#include <exception>
#include <utility>

template <class Handler> void RunGuarded(const char* handlerName, Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        qWarning().noquote() << "Sift-Gate:" << handlerName << "failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Sift-Gate:" << handlerName << "failed with an unknown error";
    }
}
