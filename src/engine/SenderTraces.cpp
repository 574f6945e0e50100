/*
 * Clears a sender's log records, shown list items and pending code, store by store.
 */
#include "engine/SenderTraces.h"

#include "engine/ControlCodes.h"
#include "engine/DeletedMailLog.h"
#include "engine/MailItemList.h"

void TSenderTraces::RemoveSenderTraces(const QString& address)
{
    m_log.RemoveSender(address);
    m_items.RemoveSender(address);
    m_codes.RemoveCode(address);
}
