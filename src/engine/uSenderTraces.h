// What approving a sender clears away: the sender's log records, the sender's items in the shown list and
// the sender's entry in the code store. Plugged into the approved-address list.
#pragma once

#include "storage/uclassEnabledAddresses.h"

class TDeletedMails;
class TGeneratedCodes;
class TMailItemList;

class TSenderTraces : public ISenderTraces
{
public:
    TSenderTraces(TDeletedMails& log, TMailItemList& items, TGeneratedCodes& codes)
        : m_log(log), m_items(items), m_codes(codes)
    {
    }
    void RemoveSenderTraces(const QString& address) override;

private:
    TDeletedMails& m_log;
    TMailItemList& m_items;
    TGeneratedCodes& m_codes;
};
