// libFuzzer entry: any bytes as the configuration file, enciphered as they come or as plain text under the
// cipher (the first byte chooses), loaded and saved by the program data. Aborts when a file that failed to
// load was replaced, or when what loaded is not written the same way by a second load and save.
#include "common/DataFolder.h"
#include "engine/ProgramData.h"
#include "storage/DataFileCipher.h"
#include "storage/SecretIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString ConfigPath()
{
    return DataFilePath(QString::fromLatin1(kConfigFileName));
}

QByteArray ReadConfig()
{
    QFile file(ConfigPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The messages of one load and save.
QStringList LoadAndSave()
{
    QStringList messages;
    TProgramData data({}, [&messages](const QString& message) { messages.append(message); });
    data.LoadAll();
    data.SaveAll();
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // In memory where the machine offers it: every save flushes its file.
    static const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir folder(base + QStringLiteral("/siftgate-fuzz-XXXXXX"));
    SetDataFolder(folder.path());
    if (size == 0)
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1) {
        bytes.prepend(ValidatorDigits());
        CipherBuffer(bytes, kDataPassPhrase);
    }
    QFile file(ConfigPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();

    const QStringList first = LoadAndSave();
    const QByteArray saved = ReadConfig();
    if (first.filter(QStringLiteral("reading")).size() == 4 && saved != bytes)
        std::abort(); // no owner could read the file, yet it was replaced
    const QStringList second = LoadAndSave();
    if (second != first)
        std::abort(); // a save changed what loads
    if (first.isEmpty() && ReadConfig() != saved)
        std::abort(); // what loaded was written otherwise the second time
    return 0;
}
