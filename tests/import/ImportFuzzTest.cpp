// Random and mutated input for the readers of untrusted bytes: the .dbx reader and the address-list split.
// The random generator starts from a fixed value, so a failure repeats; the counts keep the whole program
// to a few seconds.
#include "DbxBuilder.h"
#include "ImportFixtures.h"

#include "import/DbxReader.h"
#include "import/ImporterAddresses.h"
#include "protocols/MessageHeaders.h"

#include <QBuffer>
#include <QSet>
#include <gtest/gtest.h>

#include <random>

namespace {

using TRandom = std::mt19937;

int Pick(TRandom& random, int below)
{
    return std::uniform_int_distribution<int>(0, below - 1)(random);
}

// A sound file with the features the reader must survive when damaged: shared children, cycles, strings.
QByteArray SeedDbx()
{
    TDbxBuilder dbx;
    const quint32 root = dbx.ReserveNode(3);
    const quint32 left = dbx.ReserveNode(2);
    const quint32 right = dbx.ReserveNode(1);
    const auto message = [&](int n) {
        return dbx.AddRecord(TDbxBuilder::Message("s" + QByteArray::number(n) + "@example.com", "Name",
                                                  "\"A, B\" <a@example.com>; c@example.com"));
    };
    dbx.WriteNode(root, left, right, {{message(1), left}, {message(2), right}, {message(3), 0}});
    dbx.WriteNode(left, root, 0, {{message(4), 0}, {message(5), root}});
    dbx.WriteNode(right, 0, left, {{message(6), right}});
    dbx.SetRoot(root);
    dbx.SetItemCount(6);
    return dbx.Bytes();
}

QByteArray Mutate(QByteArray bytes, TRandom& random)
{
    const quint32 interesting[] = {
        0,          1,          0x30,      0xC4, quint32(bytes.size()), quint32(bytes.size() - 4),
        0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFF00};
    const int edits = 1 + Pick(random, 8);
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const int at = Pick(random, int(bytes.size()));
        switch (Pick(random, 5)) {
        case 0:
            bytes[at] = char(Pick(random, 256));
            break;
        case 1: {
            // An offset that points at a place of the file, or somewhere outside it.
            const quint32 value = Pick(random, 2) ? interesting[Pick(random, std::size(interesting))]
                                                  : quint32(Pick(random, int(bytes.size())));
            if (at + 4 <= bytes.size())
                qToLittleEndian(value, bytes.data() + at);
            break;
        }
        case 2:
            bytes.truncate(at);
            break;
        case 3:
            bytes.insert(at, bytes.mid(Pick(random, int(bytes.size())), 1 + Pick(random, 64)));
            break;
        default:
            bytes.remove(at, 1 + Pick(random, 16));
            break;
        }
    }
    return bytes;
}

QByteArray RandomBytes(TRandom& random, int maxLength)
{
    QByteArray bytes(Pick(random, maxLength), '\0');
    for (char& c : bytes)
        c = char(Pick(random, 256));
    return bytes;
}

// Reads the bytes as a .dbx file and checks what a bounded reader can promise.
void ReadAsDbx(const QByteArray& input)
{
    QByteArray bytes = input;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    qint64 records = 0;
    qint64 textLength = 0;
    ReadDbxMessages(buffer, [&](const TDbxMessage& message) {
        ++records;
        textLength += message.SenderAddress.size() + message.SenderName.size() + message.Recipients.size();
    });
    // Every record uses up at least its 12-byte header of the file's bytes, and each of a record's four texts
    // lies within the record.
    EXPECT_LE(records, bytes.size() / 12);
    EXPECT_LE(textLength, 4 * bytes.size());
    buffer.seek(0);
    EXPECT_LE(ReadDbxFolders(buffer).size(), bytes.size() / 12);
}

QString RandomAddressText(TRandom& random, int maxLength)
{
    static const QString alphabet = QStringLiteral("\",<>()'@.;: *\\\tabcxyz019-_\u00e9\u20ac");
    QString text;
    const int length = Pick(random, maxLength);
    for (int i = 0; i < length; ++i)
        text.append(alphabet[Pick(random, int(alphabet.size()))]);
    return text;
}

void SplitAndCollect(const QString& text)
{
    const QStringList parts = SplitAddressList(text);
    qsizetype partLength = 0;
    for (const QString& part : parts) {
        EXPECT_FALSE(part.isEmpty());
        EXPECT_EQ(part, part.trimmed());
        partLength += part.size();
    }
    EXPECT_LE(partLength, text.size());

    TImporterAddresses addresses;
    addresses.AddAddressList(text);
    QSet<QString> seen;
    for (int i = 0; i < addresses.Count(); ++i) {
        EXPECT_TRUE(IsValidAddress(addresses.Address(i))) << addresses.Address(i).toStdString();
        EXPECT_EQ(addresses.Address(i), addresses.Address(i).toLower());
        EXPECT_FALSE(addresses.Name(i).contains(QLatin1Char('"')));
        EXPECT_FALSE(seen.contains(addresses.Address(i)));
        seen.insert(addresses.Address(i));
    }
}

} // namespace

TEST(ImportFuzz, DbxReaderSurvivesRandomFiles)
{
    TRandom random(20261212);
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes = RandomBytes(random, 1024);
        // Half of them get a plausible header, so the walk actually starts.
        if (Pick(random, 2) && bytes.size() >= 0xC8) {
            qToLittleEndian(quint32(Pick(random, int(bytes.size()))), bytes.data() + 0x30);
            qToLittleEndian(quint32(1 + Pick(random, 100)), bytes.data() + 0xC4);
        }
        ReadAsDbx(bytes);
        if (::testing::Test::HasFailure())
            FAIL() << "random file " << i << ": " << bytes.toHex().toStdString();
    }
}

TEST(ImportFuzz, DbxReaderSurvivesMutatedFiles)
{
    TRandom random(42);
    const QByteArray seed = SeedDbx();
    QByteArray current = seed;
    for (int i = 0; i < 100000; ++i) {
        // Mostly fresh mutations of the well-formed file, at times of the last mutant (deeper damage).
        current = Mutate(Pick(random, 4) ? seed : current, random);
        ReadAsDbx(current);
        if (::testing::Test::HasFailure())
            FAIL() << "mutant " << i << ": " << current.toHex().toStdString();
    }
}

TEST(ImportFuzz, AddressListSplitSurvivesRandomAndMutatedText)
{
    TRandom random(7);
    const QStringList seeds{"\"Doe, John\" <John@Example.com>, ann@example.com",
                            "'Bo' <bo@example.com>; (Carl) carl@example.com, \"Open <x@y.com>",
                            "last@example.com (Last One), \"a\"\"b, c@d.com"};
    for (int i = 0; i < 20000; ++i) {
        QString text =
            Pick(random, 2) ? RandomAddressText(random, 200) : seeds[Pick(random, int(seeds.size()))];
        const int cuts = Pick(random, 4);
        for (int c = 0; c < cuts && !text.isEmpty(); ++c)
            text.insert(Pick(random, int(text.size())), RandomAddressText(random, 6));
        SplitAndCollect(text);
        if (::testing::Test::HasFailure())
            FAIL() << "text " << i << ": " << text.toStdString();
    }
}
