// libFuzzer entry: any bytes as the replies of a POP3 server to the steps of a check (see Pop3ReplyServer.h).
// The first byte chooses how they come: bit 0 all at once on connecting, bit 1 through a socket handed in
// by the socket factory, bit 2 with CAPA asked (pipelining when offered). The rest is cut into replies at
// each byte 0x01. Anything but results or an ESiftGate ends the run with its reason.
#include "../Pop3ReplyServer.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace siftgate::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_pop3_replies";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv); // the connection's waits run local event loops
    static TReplyServer server;
    if (size == 0 || server.Port() == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    server.Queue({bytes.split('\x01'), (mode & 1) != 0, false});
    RunCheckSteps(server.Port(), (mode & 2) != 0, (mode & 4) != 0, -1, [](const std::string& what) {
        std::fprintf(stderr, "client fault: %s\n", what.c_str());
        std::abort();
    });
    return 0;
}
