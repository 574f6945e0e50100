// The lists that admit mail without a challenge: approved sender addresses, approved sender domains and
// subject keywords. Addresses and domains are numbered-section lists; the keywords are one section.
#pragma once

#include "common/Errors.h"
#include "storage/RecordList.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// What approving a sender clears away elsewhere: the sender's deleted-mail log entries, the messages of the
// current check list from that sender (marking the list changed) and the first control code issued to the
// address. The engine implements it with its log, item list and code store.
class ISenderTraces
{
public:
    virtual ~ISenderTraces() = default;
    virtual void RemoveSenderTraces(const QString& address) = 0;
};

// Shows an error to the user (an error dialog with OK); the shell plugs in its message dialog.
using TErrorNotice = std::function<void(const QString& message)>;

class TApprovedAddresses;

class TApprovedAddress : public TListRecord
{
public:
    static constexpr char kSectionPrefix[] = "ENABLEDADDRESS_";

    TApprovedAddress() = default;
    TApprovedAddress(const QString& address, const QString& name);
    TApprovedAddress(TCustomIniFile& file, int index);

    QString SectionName(int index) const override;
    void Assign(const TListRecord& source) override;
    void LoadFromIni(TCustomIniFile& file, int index) override;
    void SaveToIni(TCustomIniFile& file, int index) const override;

    const QString& Address() const { return m_address; }
    // Trimmed and lower-cased; a leading "@" is dropped unless it is all there is.
    void SetAddress(const QString& value);
    const QString& Name() const { return m_name; }
    void SetName(const QString& value); // trimmed

    bool Matches(const QString& address) const;
    QString DisplayText() const; // "address (name)", or the address alone when there is no name

private:
    friend class TApprovedAddresses;
    // The list that holds this record, told when the address is edited in place (a window edits the
    // record itself). A copy of a record belongs to no list.
    class TOwner
    {
    public:
        TOwner() = default;
        TOwner(const TOwner& /*other*/) {}
        TOwner& operator=(const TOwner& /*other*/) { return *this; }
        TApprovedAddresses* list = nullptr;
    };

    QString m_address;
    QString m_name;
    TOwner m_owner;
};

class TApprovedAddresses : public TTypedRecordList<TApprovedAddress>
{
public:
    explicit TApprovedAddresses(ISenderTraces* traces = nullptr, TErrorNotice notice = {});

    void SetSenderTraces(ISenderTraces* traces) { m_traces = traces; }
    void SetErrorNotice(TErrorNotice notice) { m_notice = std::move(notice); }

    // Blanks around the address and letter case do not count.
    int IndexOf(const QString& address) const;
    TApprovedAddress* Find(const QString& address) const;
    bool Contains(const QString& address) const; // one hash look-up, whatever the length of the list

    // Appends a copy without a duplicate test or sorting (the address importers use it).
    void AddCopy(const TApprovedAddress& record);
    // Removes the sender's traces, then inserts the record at its sorted place (true; the list owns it) or,
    // when the address is present, fills a blank name, reports the duplicate when showMessage is set, sorts
    // and returns false (the record is handed back through `record`, which then still owns it).
    bool Add(std::unique_ptr<TApprovedAddress>& record, int& index, bool showMessage);
    using TTypedRecordList<TApprovedAddress>::Add;
    void Sort();

private:
    friend class TApprovedAddress;
    void Entered(TListRecord& item) override;
    void Leaving(TListRecord& item) override;
    void AddressChanged(const QString& from, const QString& to);
    void CountKey(const QString& address, int change);
    // The form in which addresses equal ignoring case are equal.
    static QString Key(const QString& address);

    ISenderTraces* m_traces;
    TErrorNotice m_notice;
    // How many records hold each address (the list may hold an address twice: AddCopy does not test), kept
    // in step with every record that enters or leaves the list and every address edited in place.
    QHash<QString, int> m_keys;
};

class TApprovedDomain : public TListRecord
{
public:
    static constexpr char kSectionPrefix[] = "ENABLEDDOMAIN_";

    TApprovedDomain() = default;
    explicit TApprovedDomain(const QString& value);
    TApprovedDomain(TCustomIniFile& file, int index);

    QString SectionName(int index) const override;
    void Assign(const TListRecord& source) override;
    void LoadFromIni(TCustomIniFile& file, int index) override;
    void SaveToIni(TCustomIniFile& file, int index) const override;

    const QString& Value() const { return m_value; }
    // Trimmed and lower-cased; a leading "@" is dropped unless it is all there is.
    void SetValue(const QString& value);

    // The address's domain (after its first "@") equals Value; sub-domains do not match.
    bool Matches(const QString& address) const;
    QString DisplayText() const; // "@domain"

private:
    QString m_value;
};

class TApprovedDomains : public TTypedRecordList<TApprovedDomain>
{
public:
    explicit TApprovedDomains(TErrorNotice notice = {});
    void SetErrorNotice(TErrorNotice notice) { m_notice = std::move(notice); }

    int IndexOf(const TApprovedDomain& domain) const;
    int IndexOfAddress(const QString& address) const;
    TApprovedDomain* FindByAddress(const QString& address) const;
    bool ContainsAddress(const QString& address) const { return IndexOfAddress(address) >= 0; }

    // Inserts at the sorted place (true; the list owns it) or reports a present domain when showMessage is
    // set and returns false, handing the record back.
    bool Add(std::unique_ptr<TApprovedDomain>& record, int& index, bool showMessage);
    using TTypedRecordList<TApprovedDomain>::Add;

private:
    TErrorNotice m_notice;
};

// Two stored keywords equal but for case: the whole configuration fails to load.
class EDuplicateKeyword : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

// Subject keywords, kept sorted ignoring case, without duplicates (ignoring case).
class TKeywords
{
public:
    static constexpr char kSection[] = "ACCEPTEDWORDS";

    int Count() const { return int(m_words.size()); }
    const QString& Items(int index) const { return m_words.at(index); }
    const QStringList& Words() const { return m_words; }

    void Assign(const TKeywords& source) { m_words = source.m_words; }
    void Clear() { m_words.clear(); }
    // Inserts at the sorted place; false when an equal word (ignoring case) is present. Not trimmed here.
    bool AddWord(const QString& word);
    void Delete(int index) { m_words.removeAt(index); }
    // An equal word at a position other than index (used when a keyword is edited).
    bool ExistsOther(int index, const QString& word) const;
    // The first keyword found anywhere in the subject, ignoring case; an empty word never matches.
    bool Matches(const QString& subject) const;

    // Raises EDuplicateKeyword when two stored words are equal ignoring case.
    void LoadFromIni(TCustomIniFile& file);
    void SaveToIni(TCustomIniFile& file) const;

private:
    int SortedPosition(const QString& word) const;
    QStringList m_words;
};
