// The deleted-mail log: one record per rejected message that was recorded, kept for about a month in
// "siftgate_deleted.sif" (sections "DELETEDMAIL_0", "DELETEDMAIL_1", ...).
#pragma once

#include "common/uDateTime.h"
#include "storage/uclassListCommon.h"

#include <QString>

inline constexpr int kMaxLogAgeDays = 31; // records of messages this many whole days old are dropped at load

class TDeletedMail : public TCustomListItem
{
public:
    static constexpr char kSectionPrefix[] = "DELETEDMAIL_";

    TDeletedMail();

    const QString& FromAddress() const { return m_fromAddress; }
    void SetFromAddress(const QString& value); // trimmed, lower case
    const QString& FromName() const { return m_fromName; }
    void SetFromName(const QString& value); // trimmed
    const QString& ToAddress() const { return m_toAddress; }
    void SetToAddress(const QString& value); // trimmed, lower case
    const QString& Subject() const { return m_subject; }
    void SetSubject(const QString& value); // trimmed, lower case

    TDateTime DateTime = 0;
    int Size = 0;
    TDateTime AnswerTime = 0;
    int Code = 0;
    bool VirtualDeleted = false;

    // Same sender address, sender name, subject and recipient, ignoring case.
    bool SameMessage(const QString& fromAddress, const QString& fromName, const QString& subject,
                     const QString& toAddress) const;

    QString SectionName(int index) const override;
    void Assign(const TCustomListItem& source) override;
    void LoadFromIni(TCustomIniFile& file, int index) override;
    void SaveToIni(TCustomIniFile& file, int index) const override;

private:
    QString m_fromAddress;
    QString m_fromName;
    QString m_toAddress;
    QString m_subject;
};

class TDeletedMails : public TTypedListItems<TDeletedMail>
{
public:
    int AddEntry(const QString& fromAddress, const QString& fromName, bool virtualDeleted, int code, int size,
                 TDateTime dateTime, const QString& subject, const QString& toAddress);
    int FindEntry(const QString& fromAddress, const QString& fromName, const QString& subject,
                  const QString& toAddress) const; // -1 when there is none
    bool RemoveSender(const QString& address);
    bool RemoveDomain(const QString& domain);

    // Drops records whose message date is 31 whole days old or more.
    void LoadFromIni(TCustomIniFile& file) override;
};
