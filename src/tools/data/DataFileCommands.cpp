#include "DataFileCommands.h"

#include "common/AtomicFile.h"
#include "storage/DataFileCipher.h"
#include "storage/SecretIniFile.h"
#include "storage/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace {

int Fail(QTextStream& error, const QString& path, const QString& why)
{
    error << "siftgate-data: " << path << ": " << why << Qt::endl;
    return 1;
}

bool IsEnciphered(QByteArray bytes)
{
    const QByteArray validator = ValidatorDigits();
    bytes.truncate(validator.size());
    CipherBuffer(bytes, kDataPassPhrase);
    return bytes == validator;
}

} // namespace

int DecryptDataFile(const QString& path, QTextStream& out, QTextStream& error)
{
    if (!QFileInfo(path).isFile())
        return Fail(error, path, QStringLiteral("no such file"));
    try {
        TSecretIniFile file(path);
        for (const QString& line : file.GetStrings())
            out << line << '\n';
        out.flush();
        // A full disk or a closed pipe must not pass for a complete copy: it may be enciphered back later.
        if (out.status() != QTextStream::Ok)
            return Fail(error, path, QStringLiteral("the plain text could not be written out whole"));
        return 0;
    } catch (const ESiftGate& failure) {
        return Fail(error, path, failure.message());
    }
}

int EncryptDataFile(const QString& plainPath, const QString& outPath, QTextStream& error)
{
    QFile plain(plainPath);
    if (!QFileInfo(plainPath).isFile() || !plain.open(QIODevice::ReadOnly))
        return Fail(error, plainPath, QStringLiteral("cannot read the plain INI file"));
    QByteArray bytes = plain.readAll();
    if (plain.error() != QFileDevice::NoError)
        return Fail(error, plainPath, plain.errorString());
    if (IsEnciphered(bytes))
        return Fail(error, plainPath, QStringLiteral("already an enciphered data file"));
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero); // the program would stop reading there too

    const QStringList lines = DecodeDataText(bytes).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // The program reads only the first section of a name and drops the others: a hand-edited text that
    // repeats one would lose lines the user means to keep, so it is refused and both places are named.
    if (const auto repeat = FindRepeatedSection(lines)) {
        return Fail(error, plainPath,
                    QStringLiteral("line %1 repeats the section [%2] of line %3 (names ignore case); "
                                   "join the two sections or rename one")
                        .arg(repeat->repeatLine + 1)
                        .arg(repeat->name)
                        .arg(repeat->firstLine + 1));
    }
    try {
        TSecretIniFile table(QString{}); // built in memory only
        table.SetStrings(lines);
        QString why;
        if (!WriteFileAtomically(outPath, table.EncodedContent(), &why))
            return Fail(error, outPath, why);
        return 0;
    } catch (const ESiftGate& failure) {
        return Fail(error, outPath, failure.message());
    }
}
