// Outlook Express folder files (.dbx): a small reader of the record tree, the folder list of "folders.dbx"
// and the sender and recipients of stored messages. Only node headers, entries and records are read, never
// bodies.
//
// The file is untrusted: every offset is checked against the file, a node or record whose self-offset does
// not match is skipped, each node is walked once, and the work done is bounded by the file's size, so a
// damaged or hostile file yields what could be read and never loops or allocates without bound.
#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

// One decoded data record: its field descriptors and the data block they point into.
class TDbxRecord
{
public:
    TDbxRecord(QList<quint32> descriptors, QByteArray data);

    bool Has(quint8 field) const;
    // Fields 0x80 and above carry their value in the descriptor itself.
    std::optional<quint32> Value(quint8 field) const;
    // Fields below 0x80 point at a zero-terminated string in the data block; empty when absent.
    QString String(quint8 field) const;

private:
    std::optional<quint32> Descriptor(quint8 field) const;

    QList<quint32> m_descriptors;
    QByteArray m_data;
};

using TDbxRecordSink = std::function<void(const TDbxRecord&)>;

// Walks the record tree of one .dbx file and hands every readable record to the sink, in tree order. Returns
// the first damage that made it skip a part of the file ("damaged: ..."), empty for a sound file.
QString ReadDbxRecords(QIODevice& device, const TDbxRecordSink& sink);

struct TDbxFolder
{
    quint32 FolderNumber = 0; // field 0x80
    quint32 ParentNumber = 0; // field 0x81
    QString Name;             // field 0x02
    QString FileName;         // field 0x03: the folder's .dbx file, relative to the store folder
};

struct TDbxMessage
{
    QString Field0B;       // a message that carries this field is not used
    QString SenderName;    // field 0x0D
    QString SenderAddress; // field 0x0E
    QString Recipients;    // field 0x13: free-form recipient text
};

// The folders of "folders.dbx": only records with a field 0x03 or 0x06.
// Both tell the damage as ReadDbxRecords does.
QList<TDbxFolder> ReadDbxFolders(QIODevice& device, QString* damage = nullptr);
QString ReadDbxMessages(QIODevice& device, const std::function<void(const TDbxMessage&)>& sink);

// The mail-folder source: every folder file listed in the store folder's "folders.dbx"; for every usable
// message the sender goes to addPair and each address of its recipient text goes to addPair with an empty
// name. A folder file that is missing, unreadable or not a plain file inside the store folder is skipped;
// one that cannot be opened or is damaged is reported to the journal once, with the reason.
void ReadOutlookExpressStore(const QString& storeFolder, const TAddressPairSink& addPair);
