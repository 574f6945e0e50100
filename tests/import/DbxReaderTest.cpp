/*
 * Checks the DBX reader against files assembled by TDbxBuilder: the order in which a tree of
 * message nodes is walked, cycles and very long chains, damaged bytes, the folder list, and the
 * Outlook Express store reader with its journal. Each test reserves node offsets and adds records.
 * It then writes every node with its two further links and its (record, child) entries, and sets
 * the root and item count. Only then does it take Bytes(), either into a QBuffer for
 * ReadDbxMessages and ReadDbxFolders or into files for ReadOutlookExpressStore. The numbers in the
 * Sender addresses give the order a test expects.
 */
#include "DbxBuilder.h"
#include "ImportFixtures.h"

#include "import/DbxReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Copies the bytes because QBuffer wraps a non-const QByteArray; senders are collected in the
// order the reader calls back, so the result also checks traversal order.
QStringList SenderAddresses(const QByteArray& file)
{
    QByteArray bytes = file;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QStringList senders;
    ReadDbxMessages(buffer, [&](const TDbxMessage& message) { senders.append(message.SenderAddress); });
    return senders;
}

// A child of 0 stands for no child node, as 0 does for the further links passed to WriteNode
// throughout these tests.
TDbxBuilder::Entry RecordEntry(quint32 record, quint32 child = 0)
{
    return {record, child};
}

QByteArray Sender(int n)
{
    return QByteArray("s") + QByteArray::number(n) + "@example.com";
}

// A failed ASSERT here returns only from this helper, so the calling test goes on with whatever
// the file holds.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The expected s1..s5 show the walk. The node passed last to WriteNode (at12) comes first, then
// the one passed before it (at8). Then each entry's record is followed by its child's records
// before the next entry.
TEST(DbxReader, WalksFurtherNodesFirstThenEntriesWithTheirChildren)
{
    TDbxBuilder dbx;
    // The argument to ReserveNode matches the number of entries later written into that node.
    const quint32 root = dbx.ReserveNode(2);
    const quint32 at12 = dbx.ReserveNode(1);
    const quint32 at8 = dbx.ReserveNode(1);
    const quint32 child = dbx.ReserveNode(1);
    dbx.WriteNode(root, at8, at12,
                  {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(3), {}, {})), child),
                   RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(5), {}, {})))});
    dbx.WriteNode(at12, 0, 0, {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(1), {}, {})))});
    dbx.WriteNode(at8, 0, 0, {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(2), {}, {})))});
    dbx.WriteNode(child, 0, 0, {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(4), {}, {})))});
    dbx.SetRoot(root);
    // The item count matches the five records; the "no items" case below shows that a count of 0
    // yields nothing.
    dbx.SetItemCount(5);

    EXPECT_EQ(SenderAddresses(dbx.Bytes()), QStringList({"s1@example.com", "s2@example.com", "s3@example.com",
                                                         "s4@example.com", "s5@example.com"}));
}

// Trace from a: its further link b is walked first, and b's own links a and b are already seen. So
// b yields s2 and its child a is skipped. Back in a, s1 follows and its child b is skipped, so
// each node is read once, giving s2 then s1.
TEST(DbxReader, NodesPointingBackAtEachOtherAreWalkedOnce)
{
    TDbxBuilder dbx;
    const quint32 a = dbx.ReserveNode(1);
    const quint32 b = dbx.ReserveNode(1);
    // a -> b through both further pointers and a child; b -> a and b -> b.
    dbx.WriteNode(a, b, b, {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(1), {}, {})), b)});
    dbx.WriteNode(b, a, b, {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(2), {}, {})), a)});
    dbx.SetRoot(a);
    dbx.SetItemCount(2);

    EXPECT_EQ(SenderAddresses(dbx.Bytes()), QStringList({"s2@example.com", "s1@example.com"}));
}

// Reaching s9 means following 200001 further links one after another; the test expects this to
// finish rather than need a call depth that grows with the chain.
TEST(DbxReader, ALongChainOfNodesDoesNotExhaustTheStack)
{
    TDbxBuilder dbx;
    constexpr int kNodes = 200000;
    QList<quint32> nodes;
    for (int i = 0; i < kNodes; ++i)
        nodes.append(dbx.ReserveNode(0));
    for (int i = 0; i < kNodes; ++i)
        dbx.WriteNode(nodes[i], 0, i + 1 < kNodes ? nodes[i + 1] : 0, {});
    const quint32 last = dbx.ReserveNode(1);
    // WriteNode on an already written node replaces its links, here turning the chain's final 0
    // into a link to last.
    dbx.WriteNode(nodes.back(), 0, last, {});
    dbx.WriteNode(last, 0, 0, {RecordEntry(dbx.AddRecord(TDbxBuilder::Message(Sender(9), {}, {})))});
    dbx.SetRoot(nodes.front());
    dbx.SetItemCount(1);

    EXPECT_EQ(SenderAddresses(dbx.Bytes()), QStringList({"s9@example.com"}));
}

// Each case damages one thing in a two-record file; the reader yields what it can and stops cleanly.
TEST(DbxReader, DamagedFilesYieldWhatCanBeRead)
{
    // Each damage function receives the builder with both records in place plus the node and
    // record offsets, and returns the bytes to read; it may change the builder first.
    struct Case
    {
        const char* name;
        std::function<QByteArray(TDbxBuilder&, quint32 node, quint32 goodRecord, quint32 badRecord)> damage;
        QStringList expected;
    };
    const QStringList both{"s1@example.com", "s2@example.com"};
    const QStringList first{"s1@example.com"};
    const QList<Case> cases{
        {"intact", [](TDbxBuilder& d, quint32, quint32, quint32) { return d.Bytes(); }, both},
        {"zero-length file", [](TDbxBuilder&, quint32, quint32, quint32) { return QByteArray(); }, {}},
        {"only the first bytes",
         [](TDbxBuilder& d, quint32, quint32, quint32) { return d.Bytes().left(0x40); },
         {}},
        {"cut inside the second record",
         [](TDbxBuilder& d, quint32, quint32, quint32 bad) { return d.Bytes().left(bad + 14); }, first},
        {"no items",
         [](TDbxBuilder& d, quint32, quint32, quint32) {
             d.SetItemCount(0);
             return d.Bytes();
         },
         {}},
        {"root outside the file",
         [](TDbxBuilder& d, quint32, quint32, quint32) {
             d.SetRoot(0xFFFFFFF0);
             return d.Bytes();
         },
         {}},
        {"root not at its own offset",
         [](TDbxBuilder& d, quint32 node, quint32, quint32) {
             // The node's first word now differs from its own offset, and nothing at all is read
             // from the tree.
             d.Put(node, node + 4);
             return d.Bytes();
         },
         {}},
        {"huge entry count",
         [](TDbxBuilder& d, quint32 node, quint32, quint32) {
             // A count of 0xFFFFFF00 at node+16 still gives both senders, so a bad count loses
             // none of the entries the node really holds.
             d.Put(node + 16, 0xFFFFFF00);
             return d.Bytes();
         },
         both},
        {"record not at its own offset",
         [](TDbxBuilder& d, quint32, quint32, quint32 bad) {
             // The record's first word no longer equals its offset; only that record is lost.
             d.Put(bad, 12);
             return d.Bytes();
         },
         first},
        {"record length past the end",
         [](TDbxBuilder& d, quint32, quint32, quint32 bad) {
             // The word at bad+4 becomes a length far past the end of the file; the first record
             // still comes through.
             d.Put(bad + 4, 0x7FFFFFFF);
             return d.Bytes();
         },
         first},
        {"record points at offset zero and beyond the file",
         [](TDbxBuilder& d, quint32 node, quint32, quint32) {
             // Only the second sender is lost, so the word at node+24+12 belongs to the second
             // entry.
             d.Put(node + 24 + 12, 0xFFFFFFFF);
             return d.Bytes();
         },
         first},
        {"string offset beyond the data block",
         [](TDbxBuilder& d, quint32, quint32, quint32 bad) {
             // The low byte stays 0x0E while the upper 24 bits become 0xFFFFFF; the message is
             // still delivered, with an empty sender.
             d.Put(bad + 12, 0x0E | (0xFFFFFFu << 8));
             return d.Bytes();
         },
         QStringList({"s1@example.com", ""})},
    };
    // A fresh builder per case, since damage functions change it; SCOPED_TRACE names the case in
    // any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDbxBuilder dbx;
        const quint32 node = dbx.ReserveNode(2);
        const quint32 good = dbx.AddRecord(TDbxBuilder::Message(Sender(1), {}, {}));
        const quint32 bad = dbx.AddRecord(TDbxBuilder::Message(Sender(2), {}, {}));
        dbx.WriteNode(node, 0, 0, {RecordEntry(good), RecordEntry(bad)});
        dbx.SetRoot(node);
        dbx.SetItemCount(2);
        EXPECT_EQ(SenderAddresses(c.damage(dbx, node, good, bad)), c.expected);
    }
}

TEST(DbxReader, AStringWithoutTerminatorEndsAtTheDataBlock)
{
    TDbxBuilder dbx;
    const quint32 node = dbx.ReserveNode(1);
    const quint32 record = dbx.AddRecord(TDbxBuilder::Message("a@example.com", {}, {}));
    dbx.Put(record + 4, 4 + 13); // the terminating zero now lies outside the record
    dbx.WriteNode(node, 0, 0, {RecordEntry(record)});
    dbx.SetRoot(node);
    dbx.SetItemCount(1);
    EXPECT_EQ(SenderAddresses(dbx.Bytes()), QStringList({"a@example.com"}));
}

// Fields are written as {id, text, number}: 0x80 and 0x81 give folder and parent numbers, 0x02 the
// name and 0x03 the file name. The third record has neither 0x03 nor 0x06 and is left out, and the
// kept folders stay in record order.
TEST(DbxReader, FolderListKeepsRecordsWithAFileNameOrField06)
{
    TDbxBuilder dbx;
    const quint32 node = dbx.ReserveNode(3);
    dbx.WriteNode(
        node, 0, 0,
        {RecordEntry(dbx.AddRecord({{0x80, {}, 7}, {0x81, {}, 1}, {0x02, "Inbox"}, {0x03, "Inbox.dbx"}})),
         RecordEntry(dbx.AddRecord({{0x80, {}, 8}, {0x02, "News"}, {0x06, "x"}})),
         RecordEntry(dbx.AddRecord({{0x80, {}, 9}, {0x02, "Root"}}))});
    dbx.SetRoot(node);
    dbx.SetItemCount(3);
    QByteArray bytes = dbx.Bytes();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);

    const QList<TDbxFolder> folders = ReadDbxFolders(buffer);
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].FolderNumber, 7u);
    EXPECT_EQ(folders[0].ParentNumber, 1u);
    EXPECT_EQ(folders[0].Name, "Inbox");
    EXPECT_EQ(folders[0].FileName, "Inbox.dbx");
    EXPECT_EQ(folders[1].Name, "News");
    EXPECT_TRUE(folders[1].FileName.isEmpty());
}

TEST(OutlookExpressStore, SendersAndRecipientsOfUsableMessagesInTheStoreOnly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QDir root(home.path());
    ASSERT_TRUE(root.mkdir("store"));
    const QString store = root.filePath("store");

    TDbxBuilder folders;
    const quint32 folderNode = folders.ReserveNode(3);
    folders.WriteNode(folderNode, 0, 0,
                      {RecordEntry(folders.AddRecord({{0x02, "Inbox"}, {0x03, "Inbox.dbx"}})),
                       RecordEntry(folders.AddRecord({{0x02, "Gone"}, {0x03, "Missing.dbx"}})),
                       RecordEntry(folders.AddRecord({{0x02, "Escape"}, {0x03, "../outside.dbx"}}))});
    folders.SetRoot(folderNode);
    folders.SetItemCount(3);
    WriteFile(QDir(store).filePath("folders.dbx"), folders.Bytes());

    TDbxBuilder inbox;
    const quint32 node = inbox.ReserveNode(3);
    QList<TDbxBuilder::Field> marked = TDbxBuilder::Message("marked@example.com", "Marked", "m2@example.com");
    marked.append({0x0B, "x"});
    inbox.WriteNode(node, 0, 0,
                    {RecordEntry(inbox.AddRecord(TDbxBuilder::Message(
                         "ann@example.com", "Ann", "Bob <bob@example.com>, carl@example.com"))),
                     RecordEntry(inbox.AddRecord(TDbxBuilder::Message({}, "No Address", "dora@example.com"))),
                     RecordEntry(inbox.AddRecord(marked))});
    inbox.SetRoot(node);
    inbox.SetItemCount(3);
    WriteFile(QDir(store).filePath("Inbox.dbx"), inbox.Bytes());
    // Same bytes as the inbox, so reading this file would add extra pairs to the result.
    WriteFile(root.filePath("outside.dbx"), inbox.Bytes());

    QList<std::pair<QString, QString>> pairs;
    ReadOutlookExpressStore(store, [&](const QString& a, const QString& n) { pairs.append({a, n}); });

    const QList<std::pair<QString, QString>> expected{
        {"ann@example.com", "Ann"}, {"bob@example.com", ""},  {"carl@example.com", ""},
        {"", "No Address"},         {"dora@example.com", ""},
    };
    EXPECT_EQ(pairs, expected);
}

// A folder file that is damaged is read as far as it can be and written to the journal once, with the file
// and what is wrong; a sound store and a folder file that no longer exists say nothing.
TEST(OutlookExpressStore, ADamagedFolderFileIsReportedOnceWithItsReason)
{
    // Missing.dbx is listed but never written, and the sound case expects an empty journal, so a
    // missing folder file stays silent.
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    TDbxBuilder folders;
    const quint32 folderNode = folders.ReserveNode(2);
    folders.WriteNode(folderNode, 0, 0,
                      {RecordEntry(folders.AddRecord({{0x02, "Inbox"}, {0x03, "Inbox.dbx"}})),
                       RecordEntry(folders.AddRecord({{0x02, "Gone"}, {0x03, "Missing.dbx"}}))});
    folders.SetRoot(folderNode);
    folders.SetItemCount(2);
    WriteFile(QDir(store.path()).filePath("folders.dbx"), folders.Bytes());

    TDbxBuilder inbox;
    const quint32 node = inbox.ReserveNode(2);
    const quint32 first = inbox.AddRecord(TDbxBuilder::Message("ann@example.com", "Ann", {}));
    const quint32 second = inbox.AddRecord(TDbxBuilder::Message("bob@example.com", "Bob", {}));
    inbox.WriteNode(node, 0, 0, {RecordEntry(first), RecordEntry(second)});
    inbox.SetRoot(node);
    inbox.SetItemCount(2);
    const QString inboxPath = QDir(store.path()).filePath("Inbox.dbx");

    struct Case
    {
        const char* name;
        QByteArray bytes;
        QStringList senders;
        QString journal; // empty: nothing
    };
    const Case cases[] = {
        {"sound", inbox.Bytes(), {"ann@example.com", "bob@example.com"}, {}},
        {"cut inside the second record",
         inbox.Bytes().left(second + 14),
         {"ann@example.com"},
         QStringLiteral("Address import: %1: damaged: the record at offset %2 is cut off")
             .arg(inboxPath)
             .arg(second)},
    };
    // Each pass overwrites Inbox.dbx and opens a new TJournalCapture, so journal lines are checked
    // per case. The damaged case expects exactly one line, naming the file and the offset of the
    // cut record.
    for (const Case& c : cases) {
        WriteFile(inboxPath, c.bytes);
        QStringList senders;
        TJournalCapture journal;
        ReadOutlookExpressStore(store.path(), [&](const QString& a, const QString&) { senders.append(a); });
        EXPECT_EQ(senders, c.senders) << c.name;
        EXPECT_EQ(TJournalCapture::Lines(), c.journal.isEmpty() ? QStringList() : QStringList{c.journal})
            << c.name;
    }
}

// An empty path and a path that was never created both give no pairs; home only provides a place
// where "none" does not exist.
TEST(OutlookExpressStore, MissingStoreContributesNothing)
{
    QTemporaryDir home;
    int pairs = 0;
    const TAddressPairSink count = [&](const QString&, const QString&) { ++pairs; };
    ReadOutlookExpressStore(QString(), count);
    ReadOutlookExpressStore(QDir(home.path()).filePath("none"), count);
    EXPECT_EQ(pairs, 0);
}
