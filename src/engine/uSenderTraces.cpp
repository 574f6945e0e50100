/*
 * Passes an approved sender's address on to the log, the item list and the code store.
 */
#include "engine/uSenderTraces.h"

#include "engine/uMailItemList.h"
#include "engine/uclassDeletedMails.h"
#include "engine/uclassGeneratedCodes.h"

void TSenderTraces::RemoveSenderTraces(const QString& address)
{
    m_log.RemoveSender(address);
    m_items.RemoveSender(address);
    m_codes.RemoveCode(address);
}
