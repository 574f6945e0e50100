#include "engine/LogOperations.h"

#include "engine/uChallengeMail.h"
#include "engine/uDataModuleCore.h"
#include "engine/uLogEntryActions.h"
#include "engine/uQuarantine.h"
#include "engine/uRestoreMessage.h"

#include <QFileInfo>
#include <QSet>

bool TLogOperations::ApproveSender(std::unique_ptr<TEnabledAddress>& address)
{
    int index = -1;
    return m_data.EnabledAddresses().Add(address, index, true);
}

bool TLogOperations::ApproveDomain(std::unique_ptr<TEnabledDomain>& domain)
{
    const QString value = domain->Value();
    int index = -1;
    if (!m_data.EnabledDomains().Add(domain, index, true))
        return false;
    m_data.DeletedMails().RemoveDomain(value);
    m_data.MailItems().List().RemoveDomain(value);
    return true;
}

void TLogOperations::AdoptApprovedAddresses(const TEnabledAddresses& edited)
{
    QSet<QString> held;
    const TEnabledAddresses& live = m_data.EnabledAddresses();
    for (int i = 0; i < live.Count(); ++i)
        held.insert(live.Items(i).Address().toLower());
    for (int i = 0; i < edited.Count(); ++i) {
        const QString& address = edited.Items(i).Address();
        if (!held.contains(address.toLower()))
            m_data.SenderTraces().RemoveSenderTraces(address);
    }
    m_data.EnabledAddresses().Assign(edited);
}

int TLogOperations::DeleteEntries(const std::vector<const TMailItem*>& entries)
{
    return ::DeleteEntries(m_data.MailItems().List(), m_data.DeletedMails(), m_data.SelectedMails(), entries,
                           &m_data.MailItems().Quarantine());
}

void TLogOperations::ClearLog()
{
    m_data.MailItems().List().ClearAll(&m_data.SelectedMails());
    RemoveKeptMessages(m_data.DeletedMails(), m_data.MailItems().Quarantine());
    m_data.DeletedMails().Clear();
}

bool TLogOperations::SenderRejected(const QString& address) const
{
    return m_data.GeneratedCodes().FindCode(address) == kRejectedAddressMark;
}

TMailAccount* TLogOperations::AccountForCode(const TMailItem& entry) const
{
    return m_data.MailAccounts().ReceivingAccount(entry.ToAddress());
}

bool TLogOperations::SendCode(const TMailAccount& account, TMailItem& entry)
{
    return m_data.MailItems().Mailer().SendChallengeMail(account, entry);
}

void TLogOperations::RecordSentCode(const TMailItem& entry)
{
    TDeletedMails& log = m_data.DeletedMails();
    const int record =
        log.FindEntry(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    if (record >= 0)
        log.Items(record).Code = entry.Code;
    TMailItemList& list = m_data.MailItems().List();
    const int item = list.FindItem(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    if (item >= 0)
        list.Item(item).Code = entry.Code;
}

QStringList TLogOperations::KeptMessageNames(const std::vector<TMailItem>& entries) const
{
    QStringList names;
    for (const TMailItem& entry : entries) {
        const QString path = KeptMessagePath(m_data.DeletedMails(), m_data.MailItems().Quarantine(), entry);
        if (!path.isEmpty())
            names << QFileInfo(path).fileName();
    }
    return names;
}

QStringList TLogOperations::Restore(const QStringList& names, TEngineHooks hooks)
{
    TRestoreParts parts{m_data.DeletedMails(), m_data.MailItems().List(),       m_data.EnabledAddresses(),
                        m_data.MailAccounts(), m_data.MailItems().Quarantine(), std::move(hooks)};
    return RestoreKeptMessages(parts, names);
}
