// Speed of the import's readers on large inputs: a mail folder and an address book of many megabytes, the
// collected list with many distinct addresses, and a .dbx file with many messages. Memory stays bounded
// because files are streamed; run under /usr/bin/time -v to see the peak.
#include "import/DbxReader.h"
#include "import/ImportedAddresses.h"
#include "import/NetscapeImporter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>

namespace {

// Each message is a "From - " separator line, a From header whose quoted name contains a comma,
// and a To header with two addresses, followed by a 40-line body. The body line is 57 bytes, so
// the body is 2,280 bytes.
QString WriteMailFolder(const QTemporaryDir& folder, int messages)
{
    const QString path = QDir(folder.path()).filePath("Inbox");
    // The QFile is closed when the function returns, so the caller reads the size of the finished
    // file.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray body =
        QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n").repeated(40);
    for (int i = 0; i < messages; ++i) {
        // The s addresses are distinct per message, but the o addresses repeat after 100 messages,
        // which exercises duplicates in the collected addresses.
        file.write("From - Mon Jan 1 00:00:00 2001\nFrom: \"Sender, No " + QByteArray::number(i) + "\" <s" +
                   QByteArray::number(i) + "@example.com>\nTo: me@example.com, \"Other, One\" <o" +
                   QByteArray::number(i % 100) + "@example.com>\nSubject: hello\n\n");
        file.write(body);
    }
    return path;
}

void BM_MailFolder(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = WriteMailFolder(folder, int(state.range(0)));
    // The size is read once so that SetBytesProcessed reports read throughput in bytes per second.
    const qint64 size = QFileInfo(path).size();
    for (auto _ : state) {
        // A new importer in each iteration keeps addresses from one pass out of the next.
        TNetscapeImporter importer;
        importer.ReadMailFolder(path);
        benchmark::DoNotOptimize(importer.Addresses().Count());
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_MailFolder)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_AddressBook(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("abook.mab");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < state.range(0); ++i)
            file.write("<(A0=John Doe " + QByteArray::number(i) + ")(A1=j" + QByteArray::number(i) +
                       "@example.com)(A2=+49 30 123456)>\n");
    }
    const qint64 size = QFileInfo(path).size();
    for (auto _ : state) {
        TNetscapeImporter importer;
        importer.ReadAddressBook(path);
        benchmark::DoNotOptimize(importer.Addresses().Count());
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_AddressBook)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_CollectedListAdd(benchmark::State& state)
{
    QStringList addresses;
    // The user numbers are (i * 7919) mod n. With n = 10,000: i=1 gives 7919 and i=2 gives 5838.
    // Since 7919 shares no factor with 10,000 or 200,000, the numbers form a scrambled permutation
    // of 0..n-1, so every address is distinct. The product stays below 2^31 for i < 200,000.
    for (int i = 0; i < state.range(0); ++i)
        addresses << QStringLiteral("user%1@host%2.example.com").arg((i * 7919) % state.range(0)).arg(i % 97);
    for (auto _ : state) {
        TImportedAddresses list;
        for (const QString& address : std::as_const(addresses))
            list.Add(address, QString());
        // Passing the first item to DoNotOptimize keeps the list building from being optimized
        // away.
        benchmark::DoNotOptimize(list.Items(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectedListAdd)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

// A flat .dbx: one node holding n message records.
QByteArray FlatDbx(int messages)
{
    // A zero header of 0x200 bytes. The node starts right after it, at offset 0x200.
    QByteArray bytes(0x200, '\0');
    // Writes a 32-bit little-endian value at a byte offset in bytes. The lambda takes bytes by
    // reference, so offsets stay valid after appends.
    const auto put = [&](qsizetype at, quint32 value) { qToLittleEndian(value, bytes.data() + at); };
    const quint32 node = quint32(bytes.size());
    // The node is 24 bytes followed by one 12-byte entry per message. Message i's entry starts at
    // node + 24 + 12*i.
    bytes.append(QByteArray(24 + 12 * messages, '\0'));
    put(node, node);
    // The message count is stored shifted left by 8 bits.
    put(node + 16, quint32(messages) << 8);
    for (int i = 0; i < messages; ++i) {
        const QByteArray address = "s" + QByteArray::number(i) + "@example.com";
        const quint32 record = quint32(bytes.size());
        bytes.append(QByteArray(16, '\0'));
        // Like the node, each record's first word is its own offset.
        put(record, record);
        put(record + 4, quint32(4 + address.size() + 1));
        bytes[record + 10] = 1;
        put(record + 12, 0x0E);
        bytes.append(address + '\0');
        // Fills the first word of entry i with the record's offset.
        put(node + 24 + 12 * i, record);
    }
    // Two header words are filled last, once the node offset and the count are known: the node
    // offset at 0x30 and the count at 0xC4.
    put(0x30, node);
    put(0xC4, quint32(messages));
    return bytes;
}

void BM_DbxMessages(benchmark::State& state)
{
    // The file is built once. A new QBuffer in each iteration starts reading at offset 0 over the
    // same bytes.
    QByteArray bytes = FlatDbx(int(state.range(0)));
    for (auto _ : state) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        int count = 0;
        ReadDbxMessages(buffer, [&](const TDbxMessage&) { ++count; });
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DbxMessages)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main. Unlike the other benchmark programs, this one creates no Qt application object.
BENCHMARK_MAIN();
