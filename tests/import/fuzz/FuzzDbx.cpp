// libFuzzer entry: any bytes as a .dbx folder file, read both as a folder list and as messages.
#include "import/DbxReader.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ReadDbxFolders(buffer);
    buffer.seek(0);
    ReadDbxMessages(buffer, [](const TDbxMessage&) {});
    return 0;
}
