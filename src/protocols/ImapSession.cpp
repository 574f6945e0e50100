/*
 * Runs an IMAP session over one connection, with a response reader fed by that connection. A
 * command is built as TCommand parts, and Send writes it under a new tag, waiting for "+" before
 * each literal. ReadUntilTagged passes each untagged response to Track, which keeps capabilities,
 * BYE, message counts and response codes, and then to a handler. Run and RunAllowingNo wrap this
 * in a session step and explain failures. Connect has to come first. Select fills the mailbox
 * state that FetchHeaders and MoveMessages use. IDLE goes StartIdle, WaitForNewMail, StopIdle,
 * linked by m_idleTag.
 */
#include "protocols/ImapSession.h"

#include "protocols/ImapUtf7.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// The answer to LOGOUT is waited for no longer than this.
constexpr int kLogoutTimeoutMs = 10000;
// UIDs named by one UID MOVE, COPY, STORE or EXPUNGE: keeps each command line short.
constexpr qsizetype kUidsPerCommand = 1000;
// One slice of an IDLE wait: how soon a cancel is seen.
constexpr int kIdleSliceMs = 100;
// This is the highest 32-bit UID. FetchHeaderRange writes it as "*".
constexpr quint32 kLastUid = 0xffffffff; // as the end of a range: "*"

// Gives 0 for text that is not a number and for values above 32 bits. Callers take 0 to mean no
// UID.
quint32 ToUid(const QByteArray& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok && value <= 0xffffffffULL ? quint32(value) : 0;
}

// "1 2 3:5" of a COPYUID code: the UIDs in order, or an empty list when the set is not valid.
QList<quint32> ParseUidSet(const QByteArray& set)
{
    // "1,3:5" gives 1, 3, 4, 5. A zero or invalid bound, or more than a million UIDs in all, gives
    // an empty list.
    QList<quint32> uids;
    for (const QByteArray& part : set.split(',')) {
        const qsizetype colon = part.indexOf(':');
        const quint32 first = ToUid(colon < 0 ? part : part.left(colon));
        const quint32 last = colon < 0 ? first : ToUid(part.mid(colon + 1));
        if (first == 0 || last == 0 || qint64(uids.size()) + std::abs(qint64(last) - qint64(first)) > 1000000)
            return {};
        // A range may run downward: "5:3" gives 5, 4, 3. Both bounds are included.
        const int step = last >= first ? 1 : -1;
        for (qint64 uid = first;; uid += step) {
            uids.append(quint32(uid));
            if (uid == last)
                break;
        }
    }
    return uids;
}

} // namespace

// Flags are compared without regard to case, so "\\noselect" matches "\\Noselect".
bool TImapFolder::Has(const char* flag) const
{
    return std::any_of(Flags.begin(), Flags.end(),
                       [flag](const QByteArray& f) { return f.compare(flag, Qt::CaseInsensitive) == 0; });
}

// Sorts and drops duplicates, then collapses consecutive runs: {5, 1, 2, 3, 3, 9} gives "1:3,5,9".
// An empty list gives an empty string.
QString UidSet(QList<quint32> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QStringList runs;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype end = i;
        while (end + 1 < uids.size() && uids[end + 1] == uids[end] + 1)
            ++end;
        runs.append(end == i ? QString::number(uids[i])
                             : QStringLiteral("%1:%2").arg(uids[i]).arg(uids[end]));
        i = end + 1;
    }
    return runs.join(u',');
}

// A command line as it goes on the wire: atoms as they are, strings quoted or as literals.
class TImapSession::TCommand
{
public:
    // The first part is the verb. Atom appends to the last part after a space.
    explicit TCommand(const QByteArray& verb) { m_parts.append({verb, false}); }
    TCommand& Atom(const QByteArray& atom)
    {
        m_parts.last().Bytes += ' ' + atom;
        return *this;
    }
    TCommand& String(const QByteArray& value)
    {
        const TImapString string = ImapString(value);
        if (!string.Literal)
            return Atom(string.Bytes);
        m_parts.last().Bytes += ' ';
        m_parts.append({string.Bytes, true});
        // When ImapString marks a value as a literal, the literal gets its own part and an empty
        // part follows it. Later atoms and strings go there, to be written after the server's "+".
        m_parts.append({QByteArray(), false});
        return *this;
    }
    TCommand& Mailbox(const QString& name) { return String(EncodeMailboxName(name)); }

    struct TPart
    {
        QByteArray Bytes;
        bool Literal;
    };
    const QList<TPart>& Parts() const { return m_parts; }

private:
    QList<TPart> m_parts;
};

// Both reader sources pull from this session's connection, so each Read consumes the socket.
TImapSession::TImapSession(TSocketFactory factory)
    : m_connection(std::move(factory)), m_reader([this] { return m_connection.ReadRawLine(); },
                                                 [this](qsizetype n) { return m_connection.ReadBytes(n); })
{
}

// Host, port and timeout go with every step, so a failure can name where it happened.
TSessionStep TImapSession::Step(const QString& command, const QString& refused)
{
    return TSessionStep{Host, quint16(Port), m_connection.Hooks().TimeoutMs, command, refused};
}

QByteArray TImapSession::NextTag()
{
    // Tags run A1, A2, ... and Connect resets the counter.
    return 'A' + QByteArray::number(++m_tagCounter);
}

// All per-connection state is cleared before opening. Any failure after the socket opens closes it
// and rethrows.
void TImapSession::Connect()
{
    if (m_connection.Connected())
        throw ESiftGate(QStringLiteral("Already connected."));
    m_capabilities.clear();
    m_mailbox = {};
    m_tagCounter = 0;
    m_idleTag.clear();
    m_bye.clear();
    m_loggingOut = false;
    m_connection.SetTrustedFingerprint(TrustedFingerprint);
    RunSessionStep(Step(QString()),
                   [&] { m_connection.Open(Host, quint16(Port), Security == TSecurity::ImplicitTls); });
    try {
        const bool preauthenticated = ReadGreeting();
        if (Security == TSecurity::StartTls) {
            if (preauthenticated) // STARTTLS is not allowed once logged in: the session would stay plain
                throw ETlsError(QStringLiteral("The server logged in before STARTTLS (PREAUTH)."));
            SecureConnection();
        }
        // After Login the capabilities are empty. RequireCapabilities asks again unless the login
        // answer carried them.
        if (!preauthenticated)
            Login();
        RequireCapabilities();
    } catch (...) {
        m_connection.Close();
        throw;
    }
}

// True for a PREAUTH greeting (already logged in).
bool TImapSession::ReadGreeting()
{
    return RunSessionStep(Step(QStringLiteral("the greeting"), QStringLiteral("the connection")), [&] {
        const TImapResponse greeting = m_reader.Read();
        // Only an untagged OK or PREAUTH is accepted. A BYE greeting is thrown as a reply with
        // result 0 and does not go through Track.
        if (greeting.Type != TImapResponse::Kind::Untagged || !(greeting.Is("OK") || greeting.Is("PREAUTH")))
            throw EProtocolReply(greeting.Summary(), 0);
        NoteCode(greeting);
        return greeting.Is("PREAUTH");
    });
}

void TImapSession::SecureConnection()
{
    // The STARTTLS check needs the capabilities of the plain connection.
    RequireCapabilities();
    if (!HasCapability(QStringLiteral("STARTTLS")))
        throw ETlsError(QStringLiteral("The server does not offer STARTTLS."));
    RunSessionStep(Step(QStringLiteral("STARTTLS")), [&] {
        const QByteArray tag = Send(TCommand("STARTTLS"));
        const TImapResponse done = ReadUntilTagged(tag, {});
        if (!done.Is("OK"))
            throw ETlsError(QStringLiteral("The server refused STARTTLS: %1").arg(done.Summary()));
        // The handshake starts only after the tagged OK, so no plain byte follows the command.
        m_connection.StartTls();
    });
    m_capabilities.clear(); // what was said before the handshake is not to be trusted
}

void TImapSession::RequireCapabilities()
{
    // The CAPABILITY answer reaches m_capabilities through Track and NoteCapabilities.
    if (m_capabilities.isEmpty())
        Run(TCommand("CAPABILITY"), QStringLiteral("CAPABILITY"));
}

// LOGIN, or AUTHENTICATE PLAIN where the server disabled LOGIN. The capabilities said before the login are
// forgotten: the logged-in state has its own, in the answer or from a CAPABILITY after it.
void TImapSession::Login()
{
    RequireCapabilities();
    // LOGINDISABLED without AUTH=PLAIN fails. LOGINDISABLED with AUTH=PLAIN uses AUTHENTICATE.
    // Otherwise LOGIN is used, even where AUTH=PLAIN is offered.
    const bool loginDisabled = HasCapability(QStringLiteral("LOGINDISABLED"));
    const bool plainOffered = HasCapability(QStringLiteral("AUTH=PLAIN"));
    if (loginDisabled && !plainOffered) {
        ESiftGate error(QStringLiteral("The server accepts no login on this connection (LOGINDISABLED)."));
        error.SetReason(QStringLiteral("%1 accepts no login without TLS: choose TLS or STARTTLS").arg(Host));
        throw error;
    }
    // Cleared before the login, so only a CAPABILITY code in the tagged answer or a later
    // CAPABILITY command fills them.
    m_capabilities.clear();
    if (!loginDisabled) {
        TCommand login("LOGIN");
        login.String(UserId.toUtf8()).String(Password.toUtf8());
        Run(login, QStringLiteral("LOGIN"), {}, QStringLiteral("the user name or password"));
        return;
    }
    RunSessionStep(
        Step(QStringLiteral("AUTHENTICATE PLAIN"), QStringLiteral("the user name or password")), [&] {
            const QByteArray tag = Send(TCommand("AUTHENTICATE PLAIN"));
            TImapResponse response = m_reader.Read();
            // Untagged responses may come before the "+". They are tracked so a BYE is seen.
            while (response.Type == TImapResponse::Kind::Untagged) {
                Track(response);
                response = m_reader.Read();
            }
            if (response.Type == TImapResponse::Kind::Continuation) {
                // The PLAIN message: an empty authorization identity, NUL, the user, NUL, the
                // password, sent in base64 on one line.
                const QByteArray credentials = '\0' + UserId.toUtf8() + '\0' + Password.toUtf8();
                m_connection.WriteBytes(credentials.toBase64() + "\r\n");
                response = ReadUntilTagged(tag, {});
            } else if (response.Tag != tag) {
                throw EProtocolReply(
                    QStringLiteral("A response for another command: %1").arg(response.Summary()), -1);
            }
            NoteCode(response);
            if (!response.Is("OK"))
                throw EProtocolReply(response.Summary(), 0);
        });
}

QByteArray TImapSession::Send(const TCommand& command)
{
    const QByteArray tag = NextTag();
    // Bytes gather here until a literal or the end. A command with no literal goes out in one
    // write.
    QByteArray pending = tag + ' ';
    for (const TCommand::TPart& part : command.Parts()) {
        if (!part.Literal) {
            pending += part.Bytes;
            continue;
        }
        // A synchronizing literal: the server says "+" before it takes the bytes.
        m_connection.WriteBytes(pending + '{' + QByteArray::number(part.Bytes.size()) + "}\r\n");
        pending.clear();
        while (true) {
            const TImapResponse response = m_reader.Read();
            if (response.Type == TImapResponse::Kind::Continuation)
                break;
            if (response.Type == TImapResponse::Kind::Tagged)
                throw EProtocolReply(response.Summary(), response.Tag == tag ? 0 : -1);
            Track(response);
        }
        m_connection.WriteBytes(part.Bytes);
    }
    // The final write holds whatever followed the last literal, or the whole command line.
    m_connection.WriteBytes(pending + "\r\n");
    return tag;
}

TImapResponse TImapSession::ReadUntilTagged(const QByteArray& tag, const THandler& handler)
{
    while (true) {
        const TImapResponse response = m_reader.Read();
        switch (response.Type) {
        case TImapResponse::Kind::Continuation:
            // Only Send and the IDLE and AUTHENTICATE steps expect "+". Here it breaks the
            // framing.
            throw EProtocolReply(QStringLiteral("A continuation no command asked for: + %1")
                                     .arg(QString::fromUtf8(response.Text)),
                                 -1);
        case TImapResponse::Kind::Untagged:
            Track(response);
            if (handler)
                handler(response);
            break;
        case TImapResponse::Kind::Tagged:
            // Only one command is in flight at a time, so any other tag means the replies no
            // longer line up.
            if (response.Tag != tag)
                throw EProtocolReply(QStringLiteral("A response for another command: %1 %2")
                                         .arg(QString::fromUtf8(response.Tag), response.Summary()),
                                     -1);
            // Codes on the tagged answer, such as [READ-WRITE] on SELECT, are noted like untagged
            // ones.
            NoteCode(response);
            return response;
        }
    }
}

// Returns a NO to the caller. Only BAD, or a failure to read, is thrown.
TImapResponse TImapSession::RunAllowingNo(const TCommand& command, const QString& what,
                                          const THandler& handler)
{
    return RunSessionStep(Step(what), [&] {
        try {
            const TImapResponse done = ReadUntilTagged(Send(command), handler);
            if (done.Is("BAD"))
                throw EProtocolReply(done.Summary(), 0);
            return done;
        } catch (ESiftGate& error) {
            Explain(error, what);
            throw;
        }
    });
}

// Anything but OK is thrown with result 0. The refused text goes into the step for the message.
TImapResponse TImapSession::Run(const TCommand& command, const QString& what, const THandler& handler,
                                const QString& refused)
{
    return RunSessionStep(Step(what, refused), [&] {
        try {
            const TImapResponse done = ReadUntilTagged(Send(command), handler);
            if (!done.Is("OK"))
                throw EProtocolReply(done.Summary(), 0);
            return done;
        } catch (ESiftGate& error) {
            Explain(error, what);
            throw;
        }
    });
}

// A reply that broke the framing leaves nothing on this connection to trust; a BYE is named as the end.
void TImapSession::Explain(ESiftGate& error, const QString& what)
{
    // A NO or BAD (result 0) leaves the connection usable. A result below 0 closes it.
    if (const auto* reply = dynamic_cast<const EProtocolReply*>(&error); reply && reply->result() < 0)
        m_connection.Close();
    // A reason already set by the step is kept. The BYE text only fills an empty one.
    if (!m_bye.isEmpty() && !error.HasReason())
        error.SetReason(
            QStringLiteral("the server ended the session while waiting for %1: %2").arg(what, m_bye));
}

void TImapSession::Track(const TImapResponse& response)
{
    // During LOGOUT a BYE is expected before the tagged OK, so it is only noted. At any other time
    // it ends the session right away.
    if (response.Is("BYE")) {
        m_bye = response.Summary();
        if (!m_loggingOut) {
            m_connection.Close();
            throw EConnectionClosed();
        }
        return;
    }
    // Untagged status codes, such as "* OK [UIDVALIDITY 3857529045]", are noted like tagged ones.
    // EXISTS is clamped to 32 bits and EXPUNGE never takes it below 0: "* 5 EXISTS" then "* 3
    // EXPUNGE" leaves 4.
    if (response.IsStatus())
        NoteCode(response);
    else if (response.Is("CAPABILITY"))
        NoteCapabilities(response.Values);
    else if (response.Is("EXISTS"))
        m_mailbox.Exists = quint32(std::clamp<qint64>(response.Number, 0, 0xffffffff));
    else if (response.Is("EXPUNGE") && m_mailbox.Exists > 0)
        --m_mailbox.Exists;
}

void TImapSession::NoteCapabilities(const QList<TImapValue>& values)
{
    // Each CAPABILITY response replaces the whole set, in upper case.
    m_capabilities.clear();
    for (const TImapValue& value : values)
        m_capabilities.insert(QString::fromLatin1(value.Text).toUpper());
}

void TImapSession::NoteCode(const TImapResponse& response)
{
    const QByteArray name = response.CodeName();
    // A CAPABILITY code such as "OK [CAPABILITY IMAP4rev1 IDLE]" also replaces the whole set.
    if (name == "CAPABILITY") {
        m_capabilities.clear();
        for (const QByteArray& word : response.CodeArgument().split(' '))
            if (!word.isEmpty())
                m_capabilities.insert(QString::fromLatin1(word).toUpper());
    } else if (name == "UIDVALIDITY") {
        // A value that does not parse gives 0, which Select rejects for UIDVALIDITY.
        m_mailbox.UidValidity = ToUid(response.CodeArgument());
    } else if (name == "UIDNEXT") {
        m_mailbox.UidNext = ToUid(response.CodeArgument());
    } else if (name == "READ-ONLY") {
        m_mailbox.ReadOnly = true;
    } else if (name == "READ-WRITE") {
        m_mailbox.ReadOnly = false;
    }
}

void TImapSession::Disconnect()
{
    if (!m_connection.Connected())
        return;
    // The timeout is capped at 10 s for leaving and restored afterwards. The connection is closed
    // whether or not LOGOUT succeeded.
    TWaitHooks& hooks = m_connection.Hooks();
    const int timeoutMs = hooks.TimeoutMs;
    hooks.TimeoutMs = std::min(timeoutMs, kLogoutTimeoutMs);
    try {
        if (Idling())
            StopIdle();
        // Lets the BYE that answers LOGOUT pass through Track without throwing.
        m_loggingOut = true;
        ReadUntilTagged(Send(TCommand("LOGOUT")), {});
    } catch (const ESiftGate&) {
        // Leaving: nothing to report.
    }
    m_loggingOut = false;
    hooks.TimeoutMs = timeoutMs;
    m_connection.Close();
}

TImapMailbox TImapSession::Select(const QString& mailbox, bool readOnly)
{
    // Reset before the command, so the EXISTS, UIDVALIDITY and UIDNEXT of the answer fill a fresh
    // state through Track and NoteCode.
    m_mailbox = {};
    m_mailbox.Name = mailbox;
    m_mailbox.ReadOnly = readOnly;
    TCommand select(readOnly ? "EXAMINE" : "SELECT");
    select.Mailbox(mailbox);
    Run(select, QStringLiteral("%1 %2").arg(readOnly ? u"EXAMINE" : u"SELECT", mailbox));
    // EXAMINE stays read-only even if the server says READ-WRITE. A READ-ONLY code makes a SELECT
    // read-only.
    m_mailbox.ReadOnly = m_mailbox.ReadOnly || readOnly;
    // Without UIDVALIDITY the UIDs cannot be trusted across sessions, so this is treated as broken
    // framing (-1).
    if (m_mailbox.UidValidity == 0)
        throw EProtocolReply(QStringLiteral("The server gave no UIDVALIDITY for %1.").arg(mailbox), -1);
    return m_mailbox;
}

void TImapSession::FetchHeaders(const std::function<void(TImapHeader&&)>& sink)
{
    // UIDs may be dense or far apart: each chunk's UID range grows while it holds few messages and shrinks
    // while it holds many, so a chunk stays near FetchChunk messages either way. The last chunk reaches to
    // "*", for mail that came after the SELECT.
    const qint64 chunk = std::max(FetchChunk, 1);
    // Without UIDNEXT, last is 0 and the first chunk is already final. With no messages (EXISTS 0)
    // nothing is fetched at all.
    const qint64 last = m_mailbox.UidNext > 0 ? qint64(m_mailbox.UidNext) - 1 : 0;
    qint64 first = 1;
    qint64 width = chunk;
    qint64 fetched = 0;
    // With chunk 100 and sparse UIDs: 1:100 gives 10 messages (below 50), so the width doubles to
    // 200 and the next range is 101:300.
    while (fetched < qint64(m_mailbox.Exists)) {
        const qint64 end = first + width - 1;
        // The range that reaches the last known UID goes on to "*". Since end is below kLastUid
        // otherwise, the cast of end cannot wrap.
        const bool final = end >= last || end >= kLastUid;
        const qint64 count = FetchHeaderRange(quint32(first), final ? kLastUid : quint32(end), sink);
        fetched += count;
        if (final)
            break;
        // Shrinking halves the width, but never below the chunk size.
        if (count < chunk / 2)
            width *= 2;
        else if (count > chunk * 2)
            width = std::max<qint64>(width / 2, chunk);
        first = end + 1;
    }
}

int TImapSession::FetchHeaderRange(quint32 first, quint32 last,
                                   const std::function<void(TImapHeader&&)>& sink)
{
    // "first:last" or "first:*".
    const QByteArray range =
        QByteArray::number(first) + ':' + (last == kLastUid ? QByteArray("*") : QByteArray::number(last));
    TCommand fetch("UID FETCH");
    // BODY.PEEK leaves the \Seen flag alone. RFC822.SIZE gives the message size.
    fetch.Atom(range).Atom("(UID RFC822.SIZE BODY.PEEK[HEADER])");
    int count = 0;
    Run(fetch, QStringLiteral("UID FETCH %1").arg(QString::fromLatin1(range)),
        [&](const TImapResponse& response) {
            if (!response.Is("FETCH"))
                return;
            TImapHeader header;
            QByteArray body;
            bool hasBody = false;
            // The bound check also drops the highest message that "n:*" returns when n is above
            // every UID, since its UID is below first.
            ParseFetch(response, header, &body, &hasBody);
            // "n:m" names no UID twice, but a server may send an unasked FETCH of a flag change meanwhile.
            if (!hasBody || header.Uid < first || header.Uid > last)
                return;
            header.Header = std::move(body);
            ++count;
            sink(std::move(header));
        });
    return count;
}

void TImapSession::ParseFetch(const TImapResponse& response, TImapHeader& header, QByteArray* body,
                              bool* hasBody) const
{
    // The first value must be the item list. Items come in name and value pairs, and a trailing
    // odd item is ignored.
    if (response.Values.isEmpty() || response.Values[0].Type != TImapValue::Kind::List)
        return;
    const QList<TImapValue>& items = response.Values[0].Items;
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        const TImapValue& name = items[i];
        const TImapValue& value = items[i + 1];
        // Any BODY[...] section counts as the body if its value is not a list. NIL gives an empty
        // body that still counts as present.
        if (name.IsAtom("UID"))
            header.Uid = ToUid(value.Text);
        else if (name.IsAtom("RFC822.SIZE"))
            header.Size = value.Text.toLongLong();
        else if (name.Type == TImapValue::Kind::Atom && name.Text.toUpper().startsWith("BODY[") &&
                 value.Type != TImapValue::Kind::List) {
            *body = value.Text;
            *hasBody = true;
        }
    }
}

QByteArray TImapSession::FetchMessage(quint32 uid, qsizetype maxBytes)
{
    const qsizetype bound = m_reader.MaxLiteral();
    // The literal bound applies just to this fetch and is restored on every path. A larger message
    // fails the read with -1, so Explain closes the connection.
    m_reader.SetMaxLiteral(maxBytes);
    QByteArray message;
    TCommand fetch("UID FETCH");
    fetch.Atom(QByteArray::number(uid)).Atom("(UID BODY.PEEK[])");
    try {
        Run(fetch, QStringLiteral("UID FETCH %1").arg(uid), [&](const TImapResponse& response) {
            TImapHeader header;
            QByteArray body;
            bool hasBody = false;
            if (response.Is("FETCH"))
                ParseFetch(response, header, &body, &hasBody);
            // Only a body for the asked UID is kept. If the server sends none, an empty array is
            // returned.
            if (hasBody && header.Uid == uid)
                message = std::move(body);
        });
    } catch (...) {
        m_reader.SetMaxLiteral(bound);
        throw;
    }
    m_reader.SetMaxLiteral(bound);
    return message;
}

QList<TImapFolder> TImapSession::ListFolders()
{
    TCommand list("LIST");
    // LIST "" "*" names every mailbox. The SPECIAL-USE return option is asked for only when both
    // extensions are offered.
    list.String("").String("*");
    if (HasCapability(QStringLiteral("SPECIAL-USE")) && HasCapability(QStringLiteral("LIST-EXTENDED")))
        list.Atom("RETURN (SPECIAL-USE)");
    QList<TImapFolder> folders;
    Run(list, QStringLiteral("LIST"), [&](const TImapResponse& response) {
        // Needs the flag list, the delimiter and the name. The name may have come as a literal.
        if (!response.Is("LIST") || response.Values.size() < 3 ||
            response.Values[0].Type != TImapValue::Kind::List)
            return;
        TImapFolder folder;
        for (const TImapValue& flag : response.Values[0].Items)
            folder.Flags.append(flag.Text);
        folder.WireName = response.Values[2].Text;
        // WireName keeps the bytes as sent for later commands, and Name is the decoded form.
        folder.Name = DecodeMailboxName(folder.WireName);
        folders.append(folder);
    });
    return folders;
}

QString TImapSession::SpecialUseFolder(const char* flag)
{
    // Runs a fresh LIST on each call. Returns the first selectable folder with the flag, or an
    // empty string.
    for (const TImapFolder& folder : ListFolders())
        if (folder.Has(flag) && !folder.Has("\\Noselect") && !folder.Has("\\NonExistent"))
            return folder.Name;
    return QString();
}

void TImapSession::CreateFolder(const QString& name)
{
    TCommand create("CREATE");
    create.Mailbox(name);
    // A NO is let through here and judged below. A BAD still throws.
    const TImapResponse created = RunAllowingNo(create, QStringLiteral("CREATE %1").arg(name));
    // A NO counts as success when the code is ALREADYEXISTS or a LIST finds the folder under that
    // decoded name.
    if (!created.Is("OK") && created.CodeName() != "ALREADYEXISTS") {
        const QList<TImapFolder> folders = ListFolders();
        if (std::none_of(folders.begin(), folders.end(),
                         [&](const TImapFolder& f) { return f.Name == name; })) {
            EProtocolReply error(created.Summary(), 0);
            ExplainFailure(error, Step(QStringLiteral("CREATE %1").arg(name)));
            throw error;
        }
    }
    TCommand subscribe("SUBSCRIBE");
    subscribe.Mailbox(name);
    // A folder that is there but not subscribed still takes the mail: the refusal is no failure.
    RunAllowingNo(subscribe, QStringLiteral("SUBSCRIBE %1").arg(name));
}

TImapMoveResult TImapSession::MoveMessages(const QList<quint32>& uids, const QString& target)
{
    TImapMoveResult result;
    // No UIDs means no command and a default result.
    if (uids.isEmpty())
        return result;
    // Checked against the mailbox of the last Select, before anything is sent.
    if (m_mailbox.ReadOnly)
        throw ESiftGate(QStringLiteral("The mailbox %1 is open read-only.").arg(m_mailbox.Name));
    // 2500 UIDs go in three commands of 1000, 1000 and 500. Target UIDs accumulate, and How is set
    // by each slice.
    for (qsizetype start = 0; start < uids.size(); start += kUidsPerCommand) {
        const QString set = UidSet(uids.mid(start, kUidsPerCommand));
        // Without MOVE, each slice is copied, flagged and, if possible, expunged in turn.
        if (!HasCapability(QStringLiteral("MOVE"))) {
            CopyThenRemove(set, target, result);
            continue;
        }
        TCommand move("UID MOVE");
        move.Atom(set.toLatin1()).Mailbox(target);
        // The COPYUID of a move comes in an untagged OK before the expunges, or with the tagged answer.
        const TImapResponse done = Run(move, QStringLiteral("UID MOVE %1 %2").arg(set, target),
                                       [&](const TImapResponse& response) { NoteCopyUid(response, result); });
        // NoteCopyUid ignores responses without COPYUID, so calling it on both paths is harmless.
        NoteCopyUid(done, result);
        result.How = TImapRemoval::Moved;
    }
    return result;
}

void TImapSession::CopyThenRemove(const QString& set, const QString& target, TImapMoveResult& result)
{
    TCommand copy("UID COPY");
    copy.Atom(set.toLatin1()).Mailbox(target);
    NoteCopyUid(Run(copy, QStringLiteral("UID COPY %1 %2").arg(set, target)), result);
    // Only now, with the copy confirmed, may the originals be marked for removal.
    TCommand store("UID STORE");
    store.Atom(set.toLatin1()).Atom("+FLAGS.SILENT (\\Deleted)");
    Run(store, QStringLiteral("UID STORE %1").arg(set));
    // Without UIDPLUS there is no UID EXPUNGE. The originals stay flagged \Deleted for a later
    // expunge.
    if (!HasCapability(QStringLiteral("UIDPLUS"))) {
        result.How = TImapRemoval::CopiedFlagged;
        return;
    }
    TCommand expunge("UID EXPUNGE");
    expunge.Atom(set.toLatin1());
    // UID EXPUNGE removes only the UIDs in this set, not other messages flagged \Deleted.
    Run(expunge, QStringLiteral("UID EXPUNGE %1").arg(set));
    result.How = TImapRemoval::CopiedExpunged;
}

// "COPYUID <uidvalidity> <source set> <target set>".
void TImapSession::NoteCopyUid(const TImapResponse& response, TImapMoveResult& result) const
{
    if (!response.IsStatus() || response.CodeName() != "COPYUID")
        return;
    const QList<QByteArray> fields = response.CodeArgument().split(' ');
    // The fields are the target's UIDVALIDITY, the source set and the target set. Any other count
    // is ignored.
    if (fields.size() != 3)
        return;
    result.TargetUidValidity = ToUid(fields[0]);
    // Appended, so the UIDs of every slice of one move add up.
    result.TargetUids += ParseUidSet(fields[2]);
}

QList<quint32> TImapSession::SearchMessageId(const QString& messageId)
{
    TCommand search("UID SEARCH");
    // The Message-ID goes as a string, quoted or as a literal.
    search.Atom("HEADER Message-ID").String(messageId.toUtf8());
    QList<quint32> uids;
    Run(search, QStringLiteral("UID SEARCH"), [&](const TImapResponse& response) {
        // UIDs that do not parse (0) are left out.
        if (response.Is("SEARCH"))
            for (const TImapValue& value : response.Values)
                if (const quint32 uid = ToUid(value.Text))
                    uids.append(uid);
    });
    return uids;
}

void TImapSession::StartIdle()
{
    // Checked before sending, so a server without IDLE gets no command.
    if (!HasCapability(QStringLiteral("IDLE")))
        throw ESiftGate(QStringLiteral("The server does not offer IDLE."));
    RunSessionStep(Step(QStringLiteral("IDLE")), [&] {
        const QByteArray tag = Send(TCommand("IDLE"));
        while (true) {
            const TImapResponse response = m_reader.Read();
            if (response.Type == TImapResponse::Kind::Continuation)
                break;
            if (response.Type == TImapResponse::Kind::Tagged)
                throw EProtocolReply(response.Summary(), response.Tag == tag ? 0 : -1);
            Track(response);
        }
        // Set only after the "+". StopIdle needs this tag to read the end of IDLE.
        m_idleTag = tag;
    });
}

TImapIdleEvent TImapSession::WaitForNewMail(int timeoutMs, const std::function<bool()>& cancelled)
{
    if (!Idling())
        throw ESiftGate(QStringLiteral("Not idling."));
    // The deadline is set before the step starts, so time spent in the step counts against it.
    const QDeadlineTimer deadline(timeoutMs);
    return RunSessionStep(Step(QStringLiteral("IDLE")), [&] {
        while (true) {
            if (cancelled && cancelled())
                return TImapIdleEvent::Cancelled;
            if (deadline.hasExpired())
                return TImapIdleEvent::TimedOut;
            // Waits no longer than 100 ms, or less when the deadline is nearer, so a cancel is
            // seen soon.
            const int sliceMs = int(std::min<qint64>(kIdleSliceMs, deadline.remainingTime()));
            // No data yet: loop back to check the cancel and the deadline again.
            if (!m_connection.WaitReadable(sliceMs))
                continue;
            const TImapResponse response = m_reader.Read();
            // Only untagged data may come during IDLE. Anything else ends it, and the connection
            // is closed.
            if (response.Type != TImapResponse::Kind::Untagged) {
                m_idleTag.clear();
                m_connection.Close();
                throw EProtocolReply(QStringLiteral("The server ended IDLE: %1").arg(response.Summary()), -1);
            }
            // New mail only when EXISTS rises above the count known before. For example, with 10
            // known, "* 11 EXISTS" returns, while EXPUNGE or an equal count keeps waiting.
            const quint32 known = m_mailbox.Exists;
            Track(response);
            if (response.Is("EXISTS") && response.Number > qint64(known))
                return TImapIdleEvent::NewMail;
        }
    });
}

void TImapSession::StopIdle()
{
    if (!Idling())
        return;
    // Cleared before DONE, so a failed DONE does not leave the session looking as if it is still
    // idling.
    const QByteArray tag = m_idleTag;
    m_idleTag.clear();
    RunSessionStep(Step(QStringLiteral("DONE")), [&] {
        // DONE is written as it stands, with no tag. The tagged answer belongs to the IDLE
        // command.
        m_connection.WriteBytes("DONE\r\n");
        const TImapResponse done = ReadUntilTagged(tag, {});
        if (!done.Is("OK"))
            throw EProtocolReply(done.Summary(), 0);
    });
}
