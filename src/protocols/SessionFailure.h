// What the user reads when a mail session fails: the line connection raises what it saw (a socket error
// number, a closed connection, the server's refusing line), and the session, which knows what it was waiting
// for, turns that into one short reason ("connection refused by 127.0.0.1:1100", "no reply within 60 s while
// waiting for TOP 17", "the server refused the password: -ERR ..."). The error keeps its type and message.
#pragma once

#include "common/Errors.h"

#include <QString>

// The step of a session an error came from.
struct TSessionStep
{
    QString host;
    quint16 port = 0;
    int timeoutMs = 0;
    // What was sent and awaits its reply, never with a secret in it ("TOP 17", "PASS", "the greeting");
    // empty while connecting.
    QString command;
    // What a refusal refuses, when that reads better than the command ("the password"); empty: the command.
    QString refused;
};

// Sets the reason of `error` from the step, unless a step further down has already set one.
void ExplainFailure(ESiftGate& error, const TSessionStep& step);

// Runs `action` (one step of a session) and explains any ESiftGate it raises before passing it on.
template <class Action> auto RunSessionStep(const TSessionStep& step, Action&& action) -> decltype(action())
{
    try {
        return action();
    } catch (ESiftGate& error) {
        ExplainFailure(error, step);
        throw;
    }
}
