/*
 * Reads a mail store's folder files, in which a tree of index nodes leads to records, each a set
 * of field descriptors followed by data. The tree walker follows node and record offsets from the
 * file's root using its own work list. It checks every offset against the file's size and a byte
 * budget, skips repeats and keeps the first damage it meets. Records go to a sink. The folder and
 * message readers turn them into folder entries and message fields, and ReadOutlookExpressStore
 * uses both to hand each message's sender and recipients to the address sink, reporting files it
 * cannot open or finds damaged.
 */
#include "import/DbxReader.h"

#include "import/ImportReport.h"
#include "protocols/MessageHeaders.h"
#include "storage/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <vector>

namespace {

// Fixed places in a folder file as the walker reads them: the root node's offset and the item
// count at the start, then the sizes of a node header, one node entry and a record header.
constexpr qint64 kRootNodeOffset = 0x30;
constexpr qint64 kItemCountOffset = 0xC4;
constexpr qint64 kNodeHeaderSize = 24;
constexpr qint64 kEntrySize = 12;
constexpr qint64 kRecordHeaderSize = 12;
// A record holds a message's header fields, never its body; anything larger is damage.
constexpr qint64 kMaxRecordLength = 1 << 20;
// Recipient texts are cut (at a separator) to a length no real message reaches, which keeps the address
// extraction cheap on a crafted record.
constexpr qsizetype kMaxRecipientText = 64 * 1024;

// Little-endian; the caller must ensure that four bytes exist at the offset.
quint32 ReadUInt32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// One walk over a tree. In a sound file every node entry and every record occupies its own bytes, so the
// bytes read never exceed the file's size; the budget enforces that for overlapping, cyclic or inflated
// trees.
class TDbxTreeWalker
{
public:
    // The budget starts at the file's size. Each node header, entry block and record is paid for
    // before it is read.
    TDbxTreeWalker(QIODevice& device, const TDbxRecordSink& sink)
        : m_device(device), m_sink(sink), m_size(device.size()), m_budget(device.size())
    {
    }

    // The first damage the walk met (what was skipped for it); empty for a sound file.
    const QString& Damage() const { return m_damage; }

    void Walk()
    {
        const QByteArray itemCount = ReadAt(kItemCountOffset, 4);
        const QByteArray root = ReadAt(kRootNodeOffset, 4);
        if (itemCount.size() < 4 || root.size() < 4) {
            Damaged(QStringLiteral("too short for a folder file"));
            return;
        }
        // A file that claims no items is treated as sound, and its tree is not touched.
        if (ReadUInt32(itemCount, 0) == 0)
            return;
        // Explicit work list instead of recursion: a long chain of nodes cannot exhaust the stack. Steps are
        // pushed in reverse so they run in tree order.
        m_steps.push_back({Step::Node, ReadUInt32(root, 0)});
        while (!m_steps.empty()) {
            const Step step = m_steps.back();
            m_steps.pop_back();
            if (step.kind == Step::Node)
                VisitNode(step.offset);
            else
                DecodeRecord(step.offset);
        }
    }

private:
    struct Step
    {
        enum Kind
        {
            Node,
            Record
        } kind;
        quint32 offset;
    };

    // Returns empty when the range lies outside the file or the seek fails. The check subtracts
    // instead of adding, so a huge offset cannot overflow. A short read can still return fewer
    // bytes, which is why callers compare sizes.
    QByteArray ReadAt(qint64 offset, qint64 length)
    {
        if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset || !m_device.seek(offset))
            return {};
        return m_device.read(length);
    }

    // Only the first damage is kept; later damage is still skipped but not reported.
    void Damaged(const QString& what)
    {
        if (m_damage.isEmpty())
            m_damage = QStringLiteral("damaged: ") + what;
    }

    // When the remaining budget cannot cover a cost, that node or record is skipped. Cheaper steps
    // later on may still fit.
    bool Spend(qint64 bytes)
    {
        if (bytes > m_budget) {
            Damaged(QStringLiteral("its index reaches beyond the file's size"));
            return false;
        }
        m_budget -= bytes;
        return true;
    }

    // Offset 0 means no node, and each node is visited only once, which ends cycles. A node counts
    // as real only when its first four bytes repeat its own offset. The entry count is the upper
    // 24 bits of the word at 16, clipped to the entries that fit before the file's end. For
    // example, a node at 900 in a 1000-byte file has room for (1000 - 900 - 24) / 12 = 6 entries.
    void VisitNode(quint32 offset)
    {
        if (offset == 0 || m_visitedNodes.contains(offset))
            return;
        m_visitedNodes.insert(offset);
        if (!Spend(kNodeHeaderSize))
            return;
        const QByteArray header = ReadAt(offset, kNodeHeaderSize);
        if (header.size() < kNodeHeaderSize || ReadUInt32(header, 0) != offset) {
            Damaged(QStringLiteral("no index node at offset %1").arg(offset));
            return;
        }
        const qint64 room = (m_size - offset - kNodeHeaderSize) / kEntrySize;
        const qint64 count = std::min<qint64>(ReadUInt32(header, 16) >> 8, room);
        if (count < 0 || !Spend(count * kEntrySize))
            return;
        const QByteArray entries = ReadAt(offset + kNodeHeaderSize, count * kEntrySize);
        const qint64 readable = entries.size() / kEntrySize;
        // Each entry holds a record offset followed by a child node offset. Pushing from the last
        // entry back, with the child pushed before the record, makes the stack pop entry 0's
        // record, then its child subtree, then entry 1, and so on.
        for (qint64 i = readable - 1; i >= 0; --i) {
            const quint32 record = ReadUInt32(entries, i * kEntrySize);
            const quint32 child = ReadUInt32(entries, i * kEntrySize + 4);
            if (child != 0)
                m_steps.push_back({Step::Node, child});
            if (record != 0)
                m_steps.push_back({Step::Record, record});
        }
        // The nodes named at 8 and 12 are pushed last, so they are walked before this node's
        // entries, the one at 12 first.
        for (quint32 further : {ReadUInt32(header, 8), ReadUInt32(header, 12)})
            if (further != 0)
                m_steps.push_back({Step::Node, further});
    }

    void DecodeRecord(quint32 offset)
    {
        // A record listed twice would only repeat the same addresses.
        if (m_decodedRecords.contains(offset))
            return;
        m_decodedRecords.insert(offset);
        const QByteArray header = ReadAt(offset, kRecordHeaderSize);
        // Like a node, a record must start with its own offset.
        if (header.size() < kRecordHeaderSize || ReadUInt32(header, 0) != offset) {
            Damaged(QStringLiteral("no record at offset %1").arg(offset));
            return;
        }
        const qint64 length = ReadUInt32(header, 4);
        // Byte 10 counts the four-byte descriptors at the start of the body. With 3 of them, 12
        // bytes are descriptors and the data begins at byte 12, so a count whose bytes exceed the
        // length is damage.
        const qint64 descriptorBytes = 4 * static_cast<quint8>(header[10]);
        if (length > kMaxRecordLength || descriptorBytes > length) {
            Damaged(QStringLiteral("the record at offset %1 has an impossible length").arg(offset));
            return;
        }
        if (!Spend(kRecordHeaderSize + length))
            return;
        const QByteArray body = ReadAt(offset + kRecordHeaderSize, length);
        if (body.size() < length) {
            Damaged(QStringLiteral("the record at offset %1 is cut off").arg(offset));
            return;
        }
        QList<quint32> descriptors;
        for (qint64 at = 0; at < descriptorBytes; at += 4)
            descriptors.append(ReadUInt32(body, at));
        m_sink(TDbxRecord(std::move(descriptors), body.mid(descriptorBytes)));
    }

    QIODevice& m_device;
    const TDbxRecordSink& m_sink;
    const qint64 m_size;
    qint64 m_budget;
    QSet<quint32> m_visitedNodes;
    QSet<quint32> m_decodedRecords;
    std::vector<Step> m_steps;
    QString m_damage;
};

// Texts within the cap pass unchanged. A longer text keeps its first 64K characters up to the last
// comma or semicolon in them, so no address is cut in half. With the last separator at 65000, the
// first 65000 characters remain; with no separator in that head, nothing is kept.
QString BoundedRecipientText(const QString& text)
{
    if (text.size() <= kMaxRecipientText)
        return text;
    const QStringView head = QStringView(text).left(kMaxRecipientText);
    const qsizetype cut = std::max(head.lastIndexOf(u','), head.lastIndexOf(u';'));
    return cut < 0 ? QString() : head.left(cut).toString();
}

// The canonical path resolves links and "..", so only a regular file directly inside the store
// folder passes. Files in subfolders, files outside the store and missing files are refused.
bool IsPlainFileInside(const QFileInfo& file, const QString& folder)
{
    return file.isFile() && QFileInfo(file.canonicalFilePath()).path() == QDir(folder).canonicalPath();
}

} // namespace

TDbxRecord::TDbxRecord(QList<quint32> descriptors, QByteArray data)
    : m_descriptors(std::move(descriptors)), m_data(std::move(data))
{
}

// A descriptor's low byte names the field, and its upper 24 bits carry the value; the first
// descriptor with that field wins. For 0x00001203 the field is 0x03 and the value is 0x12.
std::optional<quint32> TDbxRecord::Descriptor(quint8 field) const
{
    for (quint32 descriptor : m_descriptors)
        if ((descriptor & 0xFF) == field)
            return descriptor >> 8;
    return std::nullopt;
}

bool TDbxRecord::Has(quint8 field) const
{
    return Descriptor(field).has_value();
}

// Fields from 0x80 up hold their value in the descriptor itself, while lower fields hold an offset
// into the data. Value refuses the lower fields, and String takes only those.
std::optional<quint32> TDbxRecord::Value(quint8 field) const
{
    if (field < 0x80)
        return std::nullopt;
    return Descriptor(field);
}

// The text runs from the descriptor's offset to the next zero byte or to the end of the data. An
// offset at or past the end gives an empty text.
QString TDbxRecord::String(quint8 field) const
{
    const std::optional<quint32> at = field < 0x80 ? Descriptor(field) : std::nullopt;
    if (!at || *at >= static_cast<quint32>(m_data.size()))
        return {};
    const qsizetype start = static_cast<qsizetype>(*at);
    qsizetype end = m_data.indexOf('\0', start);
    if (end < 0)
        end = m_data.size();
    return DecodeDataText(m_data.mid(start, end - start));
}

QString ReadDbxRecords(QIODevice& device, const TDbxRecordSink& sink)
{
    // The walker seeks to arbitrary offsets, so a closed or sequential device gets a message
    // instead of a walk.
    if (!device.isOpen() || device.isSequential())
        return QStringLiteral("not a file that can be read at will");
    TDbxTreeWalker walker(device, sink);
    walker.Walk();
    return walker.Damage();
}

QList<TDbxFolder> ReadDbxFolders(QIODevice& device, QString* damage)
{
    QList<TDbxFolder> folders;
    const QString found = ReadDbxRecords(device, [&](const TDbxRecord& record) {
        // Records carrying neither field 0x03 nor field 0x06 are skipped. Missing numeric values
        // become 0.
        if (!record.Has(0x03) && !record.Has(0x06))
            return;
        folders.append({record.Value(0x80).value_or(0), record.Value(0x81).value_or(0), record.String(0x02),
                        record.String(0x03)});
    });
    if (damage)
        *damage = found;
    return folders;
}

QString ReadDbxMessages(QIODevice& device, const std::function<void(const TDbxMessage&)>& sink)
{
    return ReadDbxRecords(device, [&](const TDbxRecord& record) {
        sink({record.String(0x0B), record.String(0x0D), record.String(0x0E), record.String(0x13)});
    });
}

namespace {

// Opens a file of the store; one that exists but cannot be opened is reported.
bool OpenStoreFile(QFile& file, const QFileInfo& info, const QString& storeFolder)
{
    // A file outside the store is skipped without a report, unlike a file that fails to open.
    if (!IsPlainFileInside(info, storeFolder))
        return false;
    if (file.open(QIODevice::ReadOnly))
        return true;
    ReportImportProblem(info.filePath(), file.errorString());
    return false;
}

} // namespace

void ReadOutlookExpressStore(const QString& storeFolder, const TAddressPairSink& addPair)
{
    if (storeFolder.isEmpty())
        return;
    const QDir store(storeFolder);
    QFile foldersFile(store.filePath(QStringLiteral("folders.dbx")));
    if (!OpenStoreFile(foldersFile, QFileInfo(foldersFile), storeFolder))
        return;
    QString damage;
    const QList<TDbxFolder> folders = ReadDbxFolders(foldersFile, &damage);
    // Damage in folders.dbx is reported, but the folders read before the damage are still used.
    if (!damage.isEmpty())
        ReportImportProblem(foldersFile.fileName(), damage);
    for (const TDbxFolder& folder : folders) {
        if (folder.FileName.trimmed().isEmpty())
            continue;
        // A folder file is named relative to the store; a name that leads elsewhere (or to a device that
        // would block the read) is not followed.
        const QFileInfo info(store.filePath(folder.FileName.trimmed()));
        QFile file(info.filePath());
        if (!OpenStoreFile(file, info, storeFolder))
            continue;
        damage = ReadDbxMessages(file, [&](const TDbxMessage& message) {
            // Messages whose Field0B is not blank are left out. The sender is added with its name,
            // and each recipient address is added with an empty name.
            if (!message.Field0B.trimmed().isEmpty())
                return;
            addPair(message.SenderAddress, message.SenderName);
            QStringList recipients;
            ExtractAddresses(BoundedRecipientText(message.Recipients), recipients);
            for (const QString& address : std::as_const(recipients))
                addPair(address, QString());
        });
        // Damage in one folder file is reported, and the next folder file is still read.
        if (!damage.isEmpty())
            ReportImportProblem(info.filePath(), damage);
    }
}
