/*
 * Each TLogOperations method carries out one user action on the deleted-mail log by reaching into
 * the program data held in m_data: the log, the check's item list and quarantine, the approved
 * lists, the control codes and the mailer. Entry removal and kept-message look-ups go to the free
 * functions of LogEntryActions, and restores to RestoreKeptMessages. Keeping the order of steps
 * inside each method is what keeps the log, the list and the quarantine consistent with each
 * other.
 */
#include "engine/LogOperations.h"

#include "engine/ChallengeMail.h"
#include "engine/LogEntryActions.h"
#include "engine/ProgramData.h"
#include "engine/Quarantine.h"
#include "engine/RestoreMessage.h"

#include <QFileInfo>
#include <QSet>

bool TLogOperations::ApproveSender(std::unique_ptr<TApprovedAddress>& address)
{
    int index = -1;
    return m_data.ApprovedAddresses().Add(address, index, true);
}

bool TLogOperations::ApproveDomain(std::unique_ptr<TApprovedDomain>& domain)
{
    // Read before Add, which takes the pointer by reference and may leave it empty.
    const QString value = domain->Value();
    int index = -1;
    if (!m_data.ApprovedDomains().Add(domain, index, true))
        return false;
    m_data.DeletedMailLog().RemoveDomain(value);
    m_data.MailCheck().List().RemoveDomain(value);
    return true;
}

void TLogOperations::AdoptApprovedAddresses(const TApprovedAddresses& edited)
{
    QSet<QString> held;
    const TApprovedAddresses& live = m_data.ApprovedAddresses();
    for (int i = 0; i < live.Count(); ++i)
        held.insert(live.Items(i).Address().toLower());
    for (int i = 0; i < edited.Count(); ++i) {
        const QString& address = edited.Items(i).Address();
        if (!held.contains(address.toLower()))
            m_data.SenderTraces().RemoveSenderTraces(address);
    }
    // Last: after Assign the live list equals the edited one, and no address would count as new.
    m_data.ApprovedAddresses().Assign(edited);
}

int TLogOperations::DeleteEntries(const std::vector<const TMailItem*>& entries)
{
    return ::DeleteEntries(m_data.MailCheck().List(), m_data.DeletedMailLog(), m_data.PendingRemovals(),
                           entries, &m_data.MailCheck().Quarantine());
}

void TLogOperations::ClearLog()
{
    m_data.MailCheck().List().ClearAll(&m_data.PendingRemovals());
    // Between the two clears: RemoveKeptMessages reads the file names from the log's records, so
    // the log must still hold them.
    RemoveKeptMessages(m_data.DeletedMailLog(), m_data.MailCheck().Quarantine());
    m_data.DeletedMailLog().Clear();
}

bool TLogOperations::SenderRejected(const QString& address) const
{
    return m_data.ControlCodes().FindCode(address) == kRejectedAddressMark;
}

TMailAccount* TLogOperations::AccountForCode(const TMailItem& entry) const
{
    return m_data.MailAccounts().ReceivingAccount(entry.ToAddress());
}

bool TLogOperations::SendCode(const TMailAccount& account, TMailItem& entry)
{
    return m_data.MailCheck().Mailer().SendChallengeMail(account, entry);
}

void TLogOperations::RecordSentCode(const TMailItem& entry)
{
    TDeletedMailLog& log = m_data.DeletedMailLog();
    // The record and the list entry are found separately by the same four fields; either one
    // missing is just skipped.
    const int record =
        log.FindEntry(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    if (record >= 0)
        log.Items(record).Code = entry.Code;
    TMailItemList& list = m_data.MailCheck().List();
    const int item = list.FindItem(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    if (item >= 0)
        list.Item(item).Code = entry.Code;
}

QStringList TLogOperations::KeptMessageNames(const std::vector<TMailItem>& entries) const
{
    QStringList names;
    for (const TMailItem& entry : entries) {
        const QString path = KeptMessagePath(m_data.DeletedMailLog(), m_data.MailCheck().Quarantine(), entry);
        if (!path.isEmpty())
            names << QFileInfo(path).fileName();
    }
    return names;
}

QStringList TLogOperations::Restore(const QStringList& names, TEngineHooks hooks)
{
    TRestoreParts parts{m_data.DeletedMailLog(), m_data.MailCheck().List(),       m_data.ApprovedAddresses(),
                        m_data.MailAccounts(),   m_data.MailCheck().Quarantine(), std::move(hooks)};
    return RestoreKeptMessages(parts, names);
}
