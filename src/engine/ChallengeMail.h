// The challenge mail: answers the sender of a rejected message with a short text and a GIF picture of the
// sender's control code; the subject repeats the rejected subject and ends with the subject tag.
#pragma once

#include "engine/EngineHooks.h"
#include "protocols/LineConnection.h"

#include <QString>

class TConfigSettings;
class TControlCodes;
class TMailAccount;
class TMailItem;
class TOutgoingMessage;
class TSmtpSession;

// Sets the session to the account's SMTP server: address, login (none without an account name), protection
// and the certificate trusted by hand. Every mail the program sends for an account goes out this way.
void ConfigureSmtpSession(TSmtpSession& smtp, const TMailAccount& account);

class TChallengeMailer
{
public:
    TChallengeMailer(TControlCodes& codes, const TConfigSettings& config, TEngineHooks hooks = {});

    // True when the mail was handed to the SMTP server; the item's Code is then the code sent. Raises only
    // on a program error (anything but an ESiftGate).
    // When sending fails, an entry this attempt created is taken out of the code store again, so the next
    // check challenges the sender instead of deleting the message unseen.
    bool SendChallengeMail(const TMailAccount& account, TMailItem& item);

    void SetNetworkTimeout(int ms) { m_timeoutMs = ms; }
    // Why the last challenge could not be sent (the server's reply, the certificate problem ...).
    const QString& LastFailure() const { return m_lastFailure; }

    // "Re: " + subject + the tag of the recipient.
    static QString ChallengeSubject(const TMailItem& item);

private:
    void Send(const TMailAccount& account, const TMailItem& item, int code);
    void FillMessage(TOutgoingMessage& message, const TMailItem& item, const QString& picturePath) const;

    TControlCodes& m_codes;
    const TConfigSettings& m_config;
    TEngineHooks m_hooks;
    int m_timeoutMs = kNetworkTimeoutMs;
    QString m_lastFailure;
};
