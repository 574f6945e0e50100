// A POP3 mailbox for the check: TOP for headers, LIST for sizes, RETR for the local copy, DELE to remove.
#pragma once

#include "engine/IncomingMailbox.h"

#include <memory>

class TPop3Session;

class TPop3Inbox : public IIncomingMailbox
{
public:
    TPop3Inbox();
    ~TPop3Inbox() override;

    void SetTimeout(int ms) override;
    void SetTerminating(TTerminatingQuery terminating) override;
    int Open(const TMailAccount& account, bool readOnly) override;
    bool Connected() const override;
    void Close() override;
    void EnablePipelining() override;
    bool PipelineBroken() const override;
    void ReadHeader(int number, TMailMessage& message) override;
    int Size(int number) override;
    bool KeepsRemovedMail() const override { return false; }
    bool RetrieveMessage(int number, const std::function<bool(const QByteArray& line)>& sink,
                         QString& refusal) override;
    TRemovalPlace Remove(int number) override;

private:
    std::unique_ptr<TPop3Session> m_session;
};
