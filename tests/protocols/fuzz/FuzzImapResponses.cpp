// libFuzzer entry: any bytes as what an IMAP server sends, read response by response (see
// ImapResponseFeed.h). The reader either gives responses or raises an ESiftGate: anything else (a crash, an
// exception of another type, an unbounded allocation the sanitizers report) ends the run.
#include "../ImapResponseFeed.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        siftgate::test::ReadImapResponses(bytes);
    } catch (const ESiftGate&) {
        // A protocol error is a valid end.
    }
    return 0;
}
