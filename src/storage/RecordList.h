// Record and owning-list bases of every numbered-section list. A list is saved by erasing all sections of
// its prefix and writing its records densely from 0 in list order; it is loaded in the order of the
// sections in the file, each record read from its own section (also when the file writes its number with
// leading zeros).
#pragma once

#include "common/Errors.h"
#include "common/TextTrim.h"

#include <QString>

#include <memory>
#include <vector>

class TCustomIniFile;

// A list whose load stopped at a damaged section holds only part of the file's records; saving it would
// erase the others.
class EIncompleteList : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

class TListRecord
{
public:
    virtual ~TListRecord() = default;

    virtual QString SectionName(int index) const = 0;
    // Copies the persistent fields from a record of the same class; any other record is ignored.
    virtual void Assign(const TListRecord& source) = 0;
    virtual void LoadFromIni(TCustomIniFile& file, int index) = 0;
    virtual void SaveToIni(TCustomIniFile& file, int index) const = 0;
};

class TRecordList
{
public:
    TRecordList() = default;
    virtual ~TRecordList();
    TRecordList(const TRecordList&) = delete;
    TRecordList& operator=(const TRecordList&) = delete;

    int Count() const { return int(m_items.size()); }
    TListRecord& Item(int index) const { return *m_items.at(size_t(index)); }

    // The list owns every record it holds; Delete and Clear destroy them.
    virtual int Add(std::unique_ptr<TListRecord> item);
    void Insert(int index, std::unique_ptr<TListRecord> item);
    void Delete(int index);
    void Clear();
    // Takes a record out of the list without destroying it.
    std::unique_ptr<TListRecord> Extract(int index);

    // Copies of the source's records, when the source is a list of the same class.
    virtual void Assign(const TRecordList& source);
    // Raises EConvertError at a section whose number is not an integer; records read before it stay.
    virtual void LoadFromIni(TCustomIniFile& file);
    // Raises EIncompleteList, writing nothing, when the last load stopped part-way: the file keeps the
    // records this list could not read.
    virtual void SaveToIni(TCustomIniFile& file) const;
    bool LoadComplete() const { return m_loadComplete; }

    virtual QString SectionPrefix() const = 0;
    virtual std::unique_ptr<TListRecord> NewItem() const = 0;

protected:
    // Told of every record as it enters or leaves the list (Add, Insert, Delete, Clear, Extract, and so
    // every load and Assign), for a list that keeps an index of its records in step.
    virtual void Entered(TListRecord& /*item*/) {}
    virtual void Leaving(TListRecord& /*item*/) {}
    // A list class with its own loading marks the load as started (false) and, once done, finished (true).
    void SetLoadComplete(bool complete) { m_loadComplete = complete; }
    void Move(int from, int to);
    std::vector<std::unique_ptr<TListRecord>>& RawItems() { return m_items; }

private:
    std::vector<std::unique_ptr<TListRecord>> m_items;
    bool m_loadComplete = true;
};

// A list of one record class: typed access and the record's prefix (TItem::kSectionPrefix).
template <class TItem> class TTypedRecordList : public TRecordList
{
public:
    TItem& Items(int index) const { return static_cast<TItem&>(Item(index)); }
    QString SectionPrefix() const override { return QString::fromLatin1(TItem::kSectionPrefix); }
    std::unique_ptr<TListRecord> NewItem() const override { return std::make_unique<TItem>(); }
    int Add(std::unique_ptr<TItem> item) { return TRecordList::Add(std::move(item)); }
    using TRecordList::Add;
};
