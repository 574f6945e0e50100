// The client side of IMAP as the filter uses it, on the line connection: CAPABILITY, STARTTLS, LOGIN or
// AUTHENTICATE PLAIN (only under the protection the user chose, never where the server disabled LOGIN),
// SELECT or EXAMINE, header fetches by UID in bounded chunks (BODY.PEEK, so no message is marked seen),
// LIST with special-use flags, CREATE and SUBSCRIBE, moving messages by UID (MOVE, else COPY + \Deleted +
// UID EXPUNGE of exactly those UIDs, else COPY + \Deleted left for the user's mail program: never a bare
// EXPUNGE, which would also purge what other programs marked), UID SEARCH by Message-ID, whole-message fetch
// and IDLE. Every string sent is quoted or a literal; every failure carries a reason for the user.
#pragma once

#include "protocols/ImapResponse.h"
#include "protocols/LineConnection.h"
#include "protocols/SessionFailure.h"

#include <QSet>

#include <functional>

// The state of the selected mailbox as SELECT or EXAMINE reported it (and EXISTS since).
struct TImapMailbox
{
    QString Name;
    quint32 UidValidity = 0;
    quint32 UidNext = 0; // 0: the server did not say
    quint32 Exists = 0;
    bool ReadOnly = true;
};

// One message's header as a header fetch gives it.
struct TImapHeader
{
    quint32 Uid = 0;
    qint64 Size = -1;  // RFC822.SIZE
    QByteArray Header; // the header block as the server holds it, CR LF line ends, with its empty line
};

struct TImapFolder
{
    QString Name;         // decoded
    QByteArray WireName;  // as the server sent it, to be sent back unchanged
    QByteArrayList Flags; // "\Junk", "\Noselect"... as sent
    bool Has(const char* flag) const;
};

// How messages left the source folder.
enum class TImapRemoval
{
    Moved,          // UID MOVE
    CopiedExpunged, // UID COPY, \Deleted, UID EXPUNGE of exactly those UIDs
    CopiedFlagged   // UID COPY, \Deleted: the originals stay until the user's mail program expunges them
};

struct TImapMoveResult
{
    TImapRemoval How = TImapRemoval::Moved;
    quint32 TargetUidValidity = 0; // from COPYUID, 0 when the server gave none
    QList<quint32> TargetUids;     // in the order of the source UIDs, empty when the server gave none
};

enum class TImapIdleEvent
{
    NewMail, // an EXISTS above the count known
    TimedOut,
    Cancelled
};

class TImapSession
{
public:
    explicit TImapSession(TSocketFactory factory = {});

    QString Host;
    int Port = 143;
    QString UserId;
    QString Password;
    TSecurity Security = TSecurity::None;
    QString TrustedFingerprint; // SHA-256 of a certificate the user trusts by hand; empty: none
    int FetchChunk = 500;       // messages asked for by one UID FETCH of FetchHeaders

    void SetTerminating(TTerminatingQuery terminating)
    {
        m_connection.Hooks().Terminating = std::move(terminating);
    }
    void SetTimeout(int ms) { m_connection.Hooks().TimeoutMs = ms; }

    // Connects, reads the greeting, protects the connection as chosen, logs in and learns the capabilities
    // of the logged-in state; raises on any failure, closed again.
    void Connect();
    bool Connected() const { return m_connection.Connected(); }
    // Sends LOGOUT, reads its answer (at most 10 s) and closes; never raises.
    void Disconnect();

    bool HasCapability(const QString& name) const { return m_capabilities.contains(name.toUpper()); }
    QStringList Capabilities() const { return m_capabilities.values(); }

    // SELECT (read-write) or EXAMINE (read-only) of the mailbox.
    TImapMailbox Select(const QString& mailbox, bool readOnly);
    const TImapMailbox& Selected() const { return m_mailbox; }

    // Headers of every message of the selected mailbox, in UID order, one UID FETCH per chunk of UIDs; each
    // is handed to `sink` as it arrives. A header above the 1 MiB bound fails the fetch (and the session).
    void FetchHeaders(const std::function<void(TImapHeader&&)>& sink);
    // The headers of the messages with UIDs first..last (one UID FETCH; a last of 0xffffffff is "*");
    // returns how many came.
    int FetchHeaderRange(quint32 first, quint32 last, const std::function<void(TImapHeader&&)>& sink);
    // The whole message (BODY.PEEK[]), unseen; empty when no message has the UID. Bounded by maxBytes.
    QByteArray FetchMessage(quint32 uid, qsizetype maxBytes = 64 * 1024 * 1024);

    // Every folder (LIST "" "*", with special-use flags where the server offers them).
    QList<TImapFolder> ListFolders();
    // The name of the folder the server marks with `flag` ("\Junk", "\Sent"); empty when none.
    QString SpecialUseFolder(const char* flag);
    // CREATE and SUBSCRIBE; a folder that exists already is no failure.
    void CreateFolder(const QString& name);

    // Moves the messages of the selected mailbox into `target` as well as the server allows (see
    // TImapRemoval). A message is only ever flagged or expunged after the server confirmed its copy.
    TImapMoveResult MoveMessages(const QList<quint32>& uids, const QString& target);
    // UIDs of the selected mailbox's messages whose Message-ID header holds `messageId`.
    QList<quint32> SearchMessageId(const QString& messageId);

    // IDLE on the selected mailbox: start, wait for new mail (or a time-out, or `cancelled`), end with DONE.
    void StartIdle();
    TImapIdleEvent WaitForNewMail(int timeoutMs, const std::function<bool()>& cancelled = {});
    void StopIdle();
    bool Idling() const { return !m_idleTag.isEmpty(); }

private:
    class TCommand;
    using THandler = std::function<void(const TImapResponse&)>;

    TSessionStep Step(const QString& command, const QString& refused = QString());
    bool ReadGreeting();
    void SecureConnection();
    void Login();
    void RequireCapabilities();
    // Sends the command, reads up to its tagged answer, handing each untagged response to `handler` (after
    // the session's own bookkeeping), and returns the tagged answer; raises unless it is OK.
    TImapResponse Run(const TCommand& command, const QString& what, const THandler& handler = {},
                      const QString& refused = QString());
    TImapResponse RunAllowingNo(const TCommand& command, const QString& what, const THandler& handler = {});
    QByteArray Send(const TCommand& command); // returns the tag
    void Explain(ESiftGate& error, const QString& what);
    TImapResponse ReadUntilTagged(const QByteArray& tag, const THandler& handler);
    void Track(const TImapResponse& response);
    void NoteCapabilities(const QList<TImapValue>& values);
    void NoteCode(const TImapResponse& response);
    [[noreturn]] void FailBye(const TImapResponse& response);
    void ParseFetch(const TImapResponse& response, TImapHeader& header, QByteArray* body,
                    bool* hasBody) const;
    void CopyThenRemove(const QString& set, const QString& target, TImapMoveResult& result);
    void NoteCopyUid(const TImapResponse& response, TImapMoveResult& result) const;
    QByteArray NextTag();

    TLineConnection m_connection;
    TImapResponseReader m_reader;
    QSet<QString> m_capabilities;
    TImapMailbox m_mailbox;
    int m_tagCounter = 0;
    QByteArray m_idleTag;
    QString m_bye;             // the server's BYE, once it said it
    bool m_loggingOut = false; // a BYE is the expected answer then
};

// "1:3,7": the UIDs as an IMAP sequence set, runs joined.
QString UidSet(QList<quint32> uids);
