// Writes small .dbx folder files for the tests: nodes and records at chosen offsets, so that a test can build
// exactly the damage it is about (cycles, offsets outside the file, inflated counts).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <utility>

class TDbxBuilder
{
public:
    struct Entry
    {
        quint32 record = 0;
        quint32 child = 0;
    };
    // A string field (below 0x80) or a value field (0x80 and above).
    struct Field
    {
        quint8 number;
        QByteArray text;
        quint32 value = 0;
    };

    TDbxBuilder() : m_bytes(0x200, '\0') {}

    void SetRoot(quint32 offset) { Put(0x30, offset); }
    void SetItemCount(quint32 count) { Put(0xC4, count); }

    // Room for a node with this many entries; written later with WriteNode (so nodes can point forward).
    quint32 ReserveNode(int entries) { return Reserve(24 + 12 * entries); }

    void WriteNode(quint32 at, quint32 further8, quint32 further12, const QList<Entry>& entries,
                   quint32 countOverride = 0)
    {
        Put(at, at);
        Put(at + 8, further8);
        Put(at + 12, further12);
        Put(at + 16, (countOverride ? countOverride : quint32(entries.size())) << 8);
        for (int i = 0; i < entries.size(); ++i) {
            Put(at + 24 + 12 * i, entries[i].record);
            Put(at + 28 + 12 * i, entries[i].child);
        }
    }

    quint32 AddRecord(const QList<Field>& fields)
    {
        QByteArray descriptors;
        QByteArray data;
        for (const Field& field : fields) {
            quint32 value = field.value;
            if (field.number < 0x80) {
                value = quint32(data.size());
                data += field.text + '\0';
            }
            descriptors += Le(field.number | (value << 8));
        }
        const quint32 at = Reserve(12 + descriptors.size() + data.size());
        Put(at, at);
        Put(at + 4, quint32(descriptors.size() + data.size()));
        m_bytes[at + 10] = char(fields.size());
        m_bytes.replace(at + 12, descriptors.size(), descriptors);
        m_bytes.replace(at + 12 + descriptors.size(), data.size(), data);
        return at;
    }

    void Put(quint32 at, quint32 value) { m_bytes.replace(at, 4, Le(value)); }
    const QByteArray& Bytes() const { return m_bytes; }

    // A message record with the fields the import reads.
    static QList<Field> Message(const QByteArray& senderAddress, const QByteArray& senderName,
                                const QByteArray& recipients)
    {
        QList<Field> fields;
        if (!senderAddress.isNull())
            fields.append({0x0E, senderAddress});
        if (!senderName.isNull())
            fields.append({0x0D, senderName});
        if (!recipients.isNull())
            fields.append({0x13, recipients});
        return fields;
    }

private:
    static QByteArray Le(quint32 value)
    {
        QByteArray bytes(4, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    }

    quint32 Reserve(int size)
    {
        const quint32 at = quint32(m_bytes.size());
        m_bytes.append(QByteArray(size, '\0'));
        return at;
    }

    QByteArray m_bytes;
};
