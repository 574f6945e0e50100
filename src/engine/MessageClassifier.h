// Decides for one message whether it stays in the mailbox, and if not, whether it is recorded in the log and
// whether its sender may be challenged. Recognises a challenged sender's answer and approves the sender.
#pragma once

#include "engine/DeletedMailLog.h"

#include <QStringList>

class INewAddressNotice;
class TKeywords;
class TApprovedAddresses;
class TApprovedDomains;
class TControlCodes;
class TMailAccount;
class TMailAccounts;
class TMailItem;
class TMailMessage;

// The lists a verdict depends on. Approving a sender changes the approved addresses and the code store.
struct TClassifierLists
{
    const TKeywords& words;
    TApprovedAddresses& addresses;
    const TApprovedDomains& domains;
    const TMailAccounts& accounts;
    TControlCodes& codes;
    INewAddressNotice* notice = nullptr;
};

struct TClassification
{
    bool admitted = false;
    bool Record = true;                                        // record the rejected message in the log
    bool SendCode = true;                                      // the sender may be challenged
    TNoChallengeReason NoChallenge = TNoChallengeReason::None; // why a recorded message gets no challenge
};

// Sets the item's Kind when the message is admitted. Errors of the approval step propagate.
TClassification ClassifyMessage(TMailItem& item, const TMailAccount& account, const QStringList& ccList,
                                const QStringList& toList, TClassifierLists& lists);

// Whether the message's own headers forbid a challenge: automatic replies, bulk and list mail, delivery
// reports, and a sender address that the receiving server's topmost Authentication-Results header calls
// forged. These headers can only hold a challenge back, never admit a message, so a planted header at most
// spares its writer a challenge. None when a challenge may go out.
TNoChallengeReason ChallengeGuard(const TMailMessage& message, const QString& senderAddress);

// The text shown when a sender is approved by a valid code.
inline const QString kNewAddressText =
    QStringLiteral("A new message with valid code has arrived from the following address:");
