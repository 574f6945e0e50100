// libFuzzer entry: any bytes as a mail-folder "To:"/"From:" text, split and collected as the importers do.
#include "import/ImporterAddresses.h"
#include "storage/TextCodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = DecodeDataText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    SplitAddressList(text);
    TImporterAddresses addresses;
    addresses.AddAddressList(text);
    return 0;
}
