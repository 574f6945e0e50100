// An IMAP mailbox for the check: INBOX selected (examined for a run that changes nothing), every header read
// by UID in chunks without marking a message seen, and a rejected message moved into the removal folder on
// the server, which then is its kept copy.
#pragma once

#include "engine/IncomingMailbox.h"
#include "protocols/ImapSession.h"

#include <vector>

class TImapInbox : public IIncomingMailbox
{
public:
    // Where removed mail goes when neither the account names a folder nor the server marks one as junk.
    static constexpr char kOwnFolder[] = "Sift-Gate";

    explicit TImapInbox(TSocketFactory factory = {});

    void SetTimeout(int ms) override { m_session.SetTimeout(ms); }
    void SetTerminating(TTerminatingQuery terminating) override;
    int Open(const TMailAccount& account, bool readOnly) override;
    bool Connected() const override { return m_session.Connected(); }
    void Close() override { m_session.Disconnect(); }
    void ReadHeader(int number, TMailMessage& message) override;
    int Size(int number) override;
    bool KeepsRemovedMail() const override { return true; }
    bool RetrieveMessage(int number, const std::function<bool(const QByteArray& line)>& sink,
                         QString& refusal) override;
    TRemovalPlace Remove(int number) override;

    // The folder removed mail went into in this session; empty before the first removal.
    const QString& RemovalFolder() const { return m_removalFolder; }

private:
    const TImapHeader& HeaderOf(int number) const;
    // The account's folder, else the server's junk folder, else our own, created when missing.
    void ResolveRemovalFolder();

    TImapSession m_session;
    QString m_configuredFolder;
    QString m_removalFolder;
    std::vector<TImapHeader> m_headers; // the inbox as the header fetch listed it, by message number - 1
};
