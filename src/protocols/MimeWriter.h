// The outgoing message and the writer that turns it into the lines sent after DATA: the header block, an
// empty line and a MIME body with a quoted-printable text part and a base64 attachment. The lines come
// dot-stuffed, so the SMTP session sends them as they are.
#pragma once

#include "common/DateTime.h"
#include "common/Errors.h"
#include "protocols/HeaderEncoder.h"
#include "protocols/MessageHeaders.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

enum class TMessagePriority
{
    Highest,
    High,
    Normal,
    Low,
    Lowest
};

struct THeaderField
{
    QString Name;
    QString Value;
};

struct TOutgoingMessage
{
    TAddressItem Sender;
    QList<TAddressItem> To;
    QList<TAddressItem> CC;
    QList<TAddressItem> BCC; // receive the mail; never written into it
    QString Subject;
    QString ContentType = QStringLiteral("text/plain");      // replaced by the multipart type when written
    QString CharSet = QStringLiteral(" charset=ISO-8859-1"); // of the text part; the multipart type has none
    QString ContentTransferEncoding = QStringLiteral("8bit");
    TDateTime Date = 0; // 0: the time of writing
    QString MessageId;  // "<id@domain>"; empty: a new one in the sender's domain at writing
    TMessagePriority Priority = TMessagePriority::Normal;
    QStringList Body;       // lines of the text part
    QString AttachmentPath; // empty: no attachment
    QString AttachmentContentType = QStringLiteral("image/gif");
    QList<THeaderField> ExtraHeaders;

    // Replaces the header of that name (any case), or removes it when the value is empty.
    void SetExtraHeader(const QString& name, const QString& value);
};

// Raises when the address holds CR, LF or an angle bracket: it goes as it is into a header line and between
// the angle brackets of an SMTP command, and must not be able to end either.
void CheckWireAddress(const QString& address);

// The encodings of the body, as free functions so each can be checked on its own.
QList<QByteArray> QuotedPrintableLines(const QByteArray& line); // one text line, soft breaks after 75
QList<QByteArray> Base64Lines(const QByteArray& data);          // 57 bytes per line of 76 characters
QList<QByteArray> FoldHeaderLine(const QByteArray& line);       // at blanks outside quotes, within 78
QString MailDateText(TDateTime local, int utcOffsetSeconds);    // "Tue, 3 Jun 2003 10:20:30 +0200"
// "<time.random@domain>": the domain of the address (the local host name when it has none), the time in
// universal time and 128 random bits, so no two messages share it.
QString NewMessageId(const QString& address);

class TMimeComposer
{
public:
    explicit TMimeComposer(const QLocale& locale = QLocale::system());

    // Tests fix the local offset from universal time; by default it is the system's at the message date.
    void SetUtcOffsetForTesting(std::optional<int> seconds) { m_utcOffset = seconds; }

    // The wire lines (without CR LF). Raises when the attachment cannot be read or an address could break
    // a header line.
    QList<QByteArray> Compose(const TOutgoingMessage& message) const;

private:
    QList<QByteArray> HeaderBlock(const TOutgoingMessage& message) const;
    QList<QByteArray> MultipartBody(const TOutgoingMessage& message) const;
    QList<QByteArray> TextPart(const TOutgoingMessage& message) const;
    QList<QByteArray> AttachmentPart(const TOutgoingMessage& message) const;
    QString DateValue(const TOutgoingMessage& message) const;

    THeaderEncoder m_encoder;
    std::optional<int> m_utcOffset;
};
