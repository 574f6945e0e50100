// The client side of POP3 as the filter uses it: USER/PASS, STAT, TOP n 0 (headers only), LIST, RETR, DELE,
// QUIT, over a plain connection, implicit TLS or STLS (after CAPA). It fetches a whole message only when the
// caller asks for it (to keep a copy before a deletion), never deletes anything but what the caller asks for,
// and never sends the password before the chosen protection is in place.
#pragma once

#include "protocols/LineConnection.h"
#include "protocols/MessageHeaders.h"
#include "protocols/SessionFailure.h"

#include <deque>
#include <functional>

class TPop3Session
{
public:
    explicit TPop3Session(TSocketFactory factory = {});

    QString Host;
    int Port = 110;
    QString UserId;
    QString Password;
    TSecurity Security = TSecurity::None;
    QString TrustedFingerprint; // SHA-256 of a certificate the user trusts by hand; empty: none

    // Asked between wait slices: true ends the wait (the program is closing).
    void SetTerminating(TTerminatingQuery terminating)
    {
        m_connection.Hooks().Terminating = std::move(terminating);
    }
    void SetTimeout(int ms) { m_connection.Hooks().TimeoutMs = ms; }

    // Connects, reads the greeting, protects the connection as chosen and logs in; raises on any failure
    // (ETlsError when the protection cannot be had), closed again.
    void Connect();
    // STAT: the number of waiting messages.
    int MessageCount();
    // CAPA (after MessageCount): when the server lists PIPELINING, FetchHeader keeps the TOP and LIST
    // commands of the next messages in flight and reads their replies in order, and every other command
    // first reads the replies still in flight. True when it does so. A server that announced it and then
    // answers out of step (a reply missing, one too many, out of order, a LIST of a counted message
    // refused) ends the session, closed, and PipelineBroken() tells.
    bool EnablePipelining();
    bool Pipelining() const { return m_pipelining; }
    bool PipelineBroken() const { return m_pipelineBroken; }
    // TOP n 0 into `message`; true when the reply ended on its "." line. Raises no ESiftGate: a failure
    // leaves its reason in LastFailure().
    bool FetchHeader(int n, TMailMessage& message);
    // Why the last FetchHeader gave no header ("no reply within 60 s while waiting for TOP 17").
    const QString& LastFailure() const { return m_lastFailure; }
    // LIST n: the size in octets, or -1. Raises no ESiftGate.
    int FetchSize(int n);
    // RETR n: hands each line of the message text to `sink` (without its line end, dot-stuffing undone), so
    // a message of any size is held one line at a time. A sink that returns false is given no further line,
    // but the reply is still read to its end, so the session stays usable. True when the server sent the
    // whole message and the sink took every line; false on "-ERR" or a refusing sink; raises when the
    // connection fails (a drop or the time-out in the middle of the text).
    bool RetrieveMessage(int n, const std::function<bool(const QByteArray& line)>& sink);
    // DELE n: true when accepted; raises on "-ERR". The deletion takes effect only with a QUIT.
    bool DeleteMessage(int n);
    // Sends QUIT, waits (at most 10 s) for its answer and closes. The server commits the deletions with its
    // "+OK": any other end (no answer, "-ERR", a closed connection) is raised after the close.
    void Disconnect();
    bool Connected() const { return m_connection.Connected(); }

    // The last reply line of the server (for messages in tools).
    QString ReplyText() const { return m_connection.ReplyText(); }

private:
    // The step of this session that awaits `command`, for the reason of an error it raises.
    TSessionStep Step(const QString& command, const QString& refused = QString());
    void SecureConnection();
    void ResetPipeline();
    bool FetchHeaderInFlight(int n, TMailMessage& message);
    void SendAhead(int n);
    void ReadAhead();
    void CatchUp();
    [[noreturn]] void FailOutOfStep(const QString& reply);
    bool ReadHeaderBlock(TMailMessage& message, qsizetype& replyBytes);
    bool DrainToTerminator(qsizetype& replyBytes);
    QString ReadBoundedLine(qsizetype& replyBytes);

    // The replies of one message read ahead of the caller: TOP n 0 as FetchHeader would give it, LIST n.
    struct TReadAhead
    {
        int number = 0;
        bool headerRead = false;
        QStringList rawHeaders;
        int size = -1;
        QString failure; // why the header was not read
    };

    TLineConnection m_connection;
    int m_messageCount = 0; // of the last STAT: commands are never sent past it
    bool m_pipelining = false;
    bool m_pipelineBroken = false;
    int m_sentUpTo = 0;             // TOP and LIST sent for the messages up to this number
    int m_readUpTo = 0;             // their replies read up to this number
    std::deque<TReadAhead> m_ahead; // read, not yet taken by FetchHeader
    int m_sizeOf = 0;               // the message whose LIST reply FetchHeader took last
    int m_size = -1;
    QString m_lastFailure;
};
