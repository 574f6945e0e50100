// The mailbox a check reads, behind one interface so that the check's decisions stay the same for every
// protocol: messages are numbered 1..count in the order the server lists them, each read as its header, and a
// rejected one is removed (deleted on a POP3 server, moved into a folder on an IMAP server).
#pragma once

#include "protocols/LineConnection.h"

#include <QByteArray>
#include <QString>

#include <functional>

class TMailAccount;
class TMailMessage;

// Where a removed message is now kept on the server; an empty folder: it was deleted.
struct TRemovalPlace
{
    QString folder;
    quint32 uid = 0;         // 0: the server did not say
    quint32 uidValidity = 0; // of the folder; 0: the server did not say
};

class IIncomingMailbox
{
public:
    virtual ~IIncomingMailbox() = default;

    virtual void SetTimeout(int ms) = 0;
    virtual void SetTerminating(TTerminatingQuery terminating) = 0;

    // Logs on with the account's settings and opens its inbox (read-only: nothing may change); returns the
    // number of messages. Raises on any failure, closed again.
    virtual int Open(const TMailAccount& account, bool readOnly) = 0;
    virtual bool Connected() const = 0;
    // Ends the session; raises when the server did not confirm the end (its removals are then not known
    // to be done).
    virtual void Close() = 0;

    // Keeping commands in flight for the header scan, where the server allows it.
    virtual void EnablePipelining() {}
    virtual bool PipelineBroken() const { return false; }

    // The header of message `number` into `message` (cleared before); raises when it could not be read.
    virtual void ReadHeader(int number, TMailMessage& message) = 0;
    virtual int Size(int number) = 0; // -1 when unknown

    // True when a removed message stays on the server (in a folder): nothing is kept locally then.
    virtual bool KeepsRemovedMail() const = 0;
    // The whole message, line by line, for the local copy; false with a reason when the server refused.
    virtual bool RetrieveMessage(int number, const std::function<bool(const QByteArray& line)>& sink,
                                 QString& refusal) = 0;
    // Removes the message from the inbox; raises when the server refused, and the message is then still
    // there.
    virtual TRemovalPlace Remove(int number) = 0;
};
