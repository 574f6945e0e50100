// Random kept-message bytes through the SMTP DATA writer, as a restored message sends them: lone CRs and
// LFs, dot lines, "." behind a lone CR, command lines, NUL and high bytes, lines longer than a write block.
// Whatever the bytes, the server of SmtpDataServer.h must receive each message whole (no early end of the
// data, no command but the session's own), with nothing but CR LF line ends, and undoing the dot-stuffing
// must give back the lines of the file, a lone CR or LF ending a line as CR LF does. The random generator
// starts from a fixed value, so a failure repeats.
#include "SmtpDataServer.h"

#include "protocols/SmtpSession.h"

#include <QBuffer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <random>

using namespace siftgate::test;

namespace {

using TRandom = std::mt19937;

int Pick(TRandom& random, int below)
{
    return std::uniform_int_distribution<int>(0, below - 1)(random);
}

QByteArray RandomKeptFile(TRandom& random)
{
    static const QList<QByteArray> pieces = {"\r",
                                             "\n",
                                             "\r\n",
                                             ".",
                                             "..",
                                             ".\r\n",
                                             "\r.\r",
                                             "\n.\n",
                                             "MAIL FROM:<a@b>",
                                             "RCPT TO:<c@d>",
                                             "DATA",
                                             "QUIT",
                                             "text ",
                                             "\t",
                                             "\xff",
                                             "\xc3\xa4",
                                             QByteArray(1, '\0')};
    QByteArray bytes;
    const int count = Pick(random, 40);
    for (int i = 0; i < count; ++i)
        bytes += pieces[Pick(random, int(pieces.size()))];
    if (Pick(random, 30) == 0) // past one write block, so the message goes out in several
        bytes.insert(Pick(random, int(bytes.size()) + 1), QByteArray(40000, 'x'));
    return bytes;
}

// The lines of the file as the reader of the restored message sees them: a line ends at CR LF, a lone CR
// or a lone LF; a line end at the end of the file starts no further line.
QList<QByteArray> FileLines(const QByteArray& file)
{
    static const QRegularExpression kBreak(QStringLiteral("\r\n|\r|\n"));
    QList<QByteArray> lines;
    const QString text = QString::fromLatin1(file);
    for (const QString& line : text.split(kBreak))
        lines.append(line.toLatin1());
    if (file.endsWith('\r') || file.endsWith('\n') || file.isEmpty())
        lines.removeLast();
    return lines;
}

// What the wire carried, checked for bare line ends, and its lines with the dot-stuffing undone.
QList<QByteArray> Unstuffed(const QByteArray& wire, std::string& fault)
{
    for (qsizetype i = 0; i < wire.size(); ++i) {
        if ((wire[i] == '\r' && (i + 1 == wire.size() || wire[i + 1] != '\n')) ||
            (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r'))) {
            fault = "a lone CR or LF at byte " + std::to_string(i);
            return {};
        }
    }
    QList<QByteArray> lines = wire.split('\n');
    lines.removeLast(); // after the last CR LF
    for (QByteArray& line : lines) {
        line.chop(1);
        if (line.startsWith('.'))
            line.remove(0, 1);
    }
    return lines;
}

QByteArray Show(const QByteArray& bytes)
{
    QByteArray shown = bytes.left(400);
    return shown.replace('\r', "\\r").replace('\n', "\\n").replace('\0', "\\0");
}

TEST(SmtpDataFuzz, KeptBytesArriveWholeAsCrLfLinesThatUnstuffToTheFile)
{
    TSmtpDataServer server;
    ASSERT_NE(server.Port(), 0);
    TSmtpSession session;
    session.Host = QStringLiteral("127.0.0.1");
    session.Port = server.Port();
    session.SetLocalHostName(QStringLiteral("fuzz"));
    session.SetTimeout(5000);
    session.Connect();
    const QByteArray prefix = "X-Restored: yes\r\n";
    TRandom random(5321);
    for (int i = 0; i < 150; ++i) {
        const QByteArray file = RandomKeptFile(random);
        QBuffer source;
        source.setData(file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        session.SendText(QStringLiteral("me@example.com"), {QStringLiteral("me@example.com")}, prefix,
                         source);

        const QList<QByteArray> messages = server.TakeMessages();
        EXPECT_TRUE(server.TakeStrayCommands().isEmpty()) << "the data ended early";
        ASSERT_EQ(messages.size(), 1) << "file " << i << ": " << Show(file).constData();
        std::string fault;
        const QList<QByteArray> lines = Unstuffed(messages[0], fault);
        EXPECT_EQ(fault, "");
        EXPECT_TRUE(messages[0].startsWith(prefix));
        EXPECT_EQ(lines.mid(1), FileLines(file));
        if (::testing::Test::HasFailure())
            FAIL() << "file " << i << ": " << Show(file).constData()
                   << "\nwire: " << Show(messages[0]).constData();
    }
    session.Disconnect();
}

} // namespace
