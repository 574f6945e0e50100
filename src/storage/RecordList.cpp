/*
 * Owns the records of a numbered-section list and calls Entered or Leaving on every record added
 * or removed, so a derived index stays in step. Assign and LoadFromIni rebuild the list from
 * empty. The load flag they set lets SaveToIni refuse to overwrite a file whose records were not
 * all read.
 */
#include "storage/RecordList.h"

#include "storage/NumberedSections.h"

#include <typeinfo>

TRecordList::~TRecordList() = default;

int TRecordList::Add(std::unique_ptr<TListRecord> item)
{
    m_items.push_back(std::move(item));
    Entered(*m_items.back());
    return Count() - 1;
}

void TRecordList::Insert(int index, std::unique_ptr<TListRecord> item)
{
    TListRecord& entered = **m_items.insert(m_items.begin() + index, std::move(item));
    Entered(entered);
}

void TRecordList::Delete(int index)
{
    // Range-checked before the hook runs; Leaving sees the record while it is still in the list.
    Leaving(*m_items.at(size_t(index)));
    m_items.erase(m_items.begin() + index);
}

void TRecordList::Clear()
{
    for (const auto& item : m_items)
        Leaving(*item);
    m_items.clear();
}

std::unique_ptr<TListRecord> TRecordList::Extract(int index)
{
    std::unique_ptr<TListRecord> item = std::move(m_items.at(size_t(index)));
    m_items.erase(m_items.begin() + index);
    // The record has already left the list but is still alive, held by the returned pointer.
    Leaving(*item);
    return item;
}

void TRecordList::Move(int from, int to)
{
    // Leaving fires and then Entered; `to` counts positions after the record is removed.
    std::unique_ptr<TListRecord> item = Extract(from);
    Insert(to, std::move(item));
}

void TRecordList::Assign(const TRecordList& source)
{
    // Assigning a list to itself would clear it before copying, so that case is skipped.
    if (&source == this || typeid(source) != typeid(*this))
        return;
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        std::unique_ptr<TListRecord> copy = NewItem();
        copy->Assign(source.Item(i));
        Add(std::move(copy));
    }
    m_loadComplete = source.m_loadComplete; // a copy of a partial list is partial too
}

void TRecordList::LoadFromIni(TCustomIniFile& file)
{
    Clear();
    // Stays false if a section raises, so a later save refuses to write.
    m_loadComplete = false;
    const QString prefix = SectionPrefix();
    for (const QString& name : GetSectionsWithPrefix(file, prefix)) {
        std::unique_ptr<TListRecord> item = NewItem();
        ReadNumberedSection(file, prefix, name,
                            [&](TCustomIniFile& source, int index) { item->LoadFromIni(source, index); });
        // Qualified call: the base Add runs even where a subclass overrides Add, but Entered still
        // fires.
        TRecordList::Add(std::move(item));
    }
    m_loadComplete = true;
}

void TRecordList::SaveToIni(TCustomIniFile& file) const
{
    if (!m_loadComplete)
        throw EIncompleteList(
            QStringLiteral("The %1 records were not all read; not saved.").arg(SectionPrefix()));
    // Erasing first drops sections with odd or high numbers; records are then rewritten from 0.
    EraseSectionsWithPrefix(file, SectionPrefix());
    for (int i = 0; i < Count(); ++i)
        Item(i).SaveToIni(file, i);
}
