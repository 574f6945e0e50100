// What approving a sender clears away: the sender's log records, the sender's items in the shown list and
// the sender's entry in the code store. Plugged into the approved-address list.
#pragma once

#include "storage/ApprovedLists.h"

class TDeletedMailLog;
class TControlCodes;
class TMailItemList;

class TSenderTraces : public ISenderTraces
{
public:
    TSenderTraces(TDeletedMailLog& log, TMailItemList& items, TControlCodes& codes)
        : m_log(log), m_items(items), m_codes(codes)
    {
    }
    void RemoveSenderTraces(const QString& address) override;

private:
    TDeletedMailLog& m_log;
    TMailItemList& m_items;
    TControlCodes& m_codes;
};
