// libFuzzer entry: any bytes as a header block as the POP3 session hands it over (lines split at LF, a CR
// before it dropped), parsed into its fields and addresses. A broken promise of the parser ends the run with
// its reason: fields that are not single lines, a date that is not a finite day count, an address collected
// that is invalid or twice, a message id that could not go back into a header line of ours.
#include "protocols/MessageHeaders.h"

#include <QSet>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

bool IsSingleLine(const QString& text)
{
    return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(u'\0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TMailMessage message;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        message.RawHeaders += QString::fromUtf8(line);
    }
    message.ParseHeaders();
    Require(std::isfinite(message.Date), "the date is a finite day count");
    Require(IsSingleLine(message.Subject) && IsSingleLine(message.Sender.Name) &&
                IsSingleLine(message.Sender.Address),
            "subject and sender are single lines");

    QStringList list;
    ExtractAddresses(message.HeaderValue(QStringLiteral("To")), list);
    ExtractAddresses(message.HeaderValue(QStringLiteral("CC")), list);
    QSet<QString> seen;
    for (const QString& address : list) {
        Require(IsValidAddress(address), "a collected address is valid");
        Require(!seen.contains(address.toLower()), "a collected address is there once");
        seen.insert(address.toLower());
    }

    const QString id = MessageIdToken(message.HeaderValue(QStringLiteral("Message-ID")));
    for (QChar c : id)
        Require(c.unicode() > 32 && c.unicode() < 127, "a message id is printable ASCII without blanks");

    const QString sender = SenderAddress(message.HeaderValue(QStringLiteral("From")));
    Require(!sender.contains(u'>'), "the sender address ends before its closing bracket");
    AuthenticationSaysForged(message.HeaderValue(QStringLiteral("Authentication-Results")), sender);
    Require(std::isfinite(ParseMailDate(QString::fromUtf8(bytes))),
            "any text as a date is a finite day count");
    return 0;
}
