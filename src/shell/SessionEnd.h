// The end of the desktop session, a shutdown or a plain `kill` must not lose what is only in memory (log
// records of the last check, issued codes). SIGTERM, SIGINT and SIGHUP are turned into an ordinary event of
// the event loop (a signal handler may do next to nothing itself), which then runs the same clean quit as
// the tray menu's "Close".
#pragma once

#include <QObject>

class QSocketNotifier;

class TSessionEnd final : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers of SIGTERM, SIGINT and SIGHUP for the lifetime of this object (one at a time).
    explicit TSessionEnd(QObject* parent = nullptr);
    ~TSessionEnd() override;

signals:
    void EndRequested(int signalNumber);

private:
    void ReadSignal();
    QSocketNotifier* m_notifier = nullptr;
};
