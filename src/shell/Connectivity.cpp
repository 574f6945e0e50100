#include "shell/Connectivity.h"

#include "platform/Platform.h"

namespace {

// RFC 6068: everything but the unreserved characters is percent-encoded (UTF-8), so "&", "?", "#", "%",
// "+" and line breaks arrive as written instead of ending the value or turning into blanks.
QString EncodeValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QString ProductWebSite()
{
    return QStringLiteral(SIFTGATE_WEBSITE);
}

QUrl MailtoUrl(const QString& address, const QString& subject, const QStringList& bodyLines)
{
    // The address keeps the characters an address is made of ("@", "+", ...); anything else is encoded.
    QString link = QStringLiteral("mailto:") +
                   QString::fromLatin1(QUrl::toPercentEncoding(address, "@!$'*+")) +
                   QStringLiteral("?Subject=") + EncodeValue(subject);
    if (!bodyLines.isEmpty()) {
        QStringList encoded;
        for (const QString& line : bodyLines)
            encoded << EncodeValue(line);
        link += QStringLiteral("&Body=") + encoded.join(QStringLiteral("%0D%0A"));
    }
    return QUrl(link, QUrl::StrictMode);
}

void OpenMailto(const QString& address, const QString& subject, const QStringList& bodyLines)
{
    if (!Platform().OpenUrl(MailtoUrl(address, subject, bodyLines)))
        qWarning("Sift-Gate: no mail program took the mailto link");
}

void OpenWebPage(const QString& address)
{
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isValid() || !Platform().OpenUrl(url))
        qWarning("Sift-Gate: cannot open the web page %s", qUtf8Printable(address));
}

bool IsInternetConnected()
{
    return Platform().IsInternetConnected();
}
