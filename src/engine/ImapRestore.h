// Bringing a removed IMAP message back: moved from the folder it was moved into back to INBOX, found by its
// UID there, or by its Message-ID once the folder's UIDs changed.
#pragma once

#include "engine/EngineHooks.h"

class TDeletedMailRecord;
class TMailAccount;

// Raises with a reason for the user when the message could not be moved back (nothing changed then).
void MoveBackToInbox(const TMailAccount& account, const TDeletedMailRecord& entry, int timeoutMs,
                     const TEngineHooks& hooks);
