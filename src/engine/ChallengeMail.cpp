#include "engine/ChallengeMail.h"

#include "common/DataFolder.h"
#include "engine/CodePicture.h"
#include "engine/ControlCodes.h"
#include "engine/GifWriter.h"
#include "engine/MailItem.h"
#include "protocols/MimeWriter.h"
#include "protocols/SmtpSession.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"

#include <QFile>

namespace {

class EPictureNotWritten : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

// The picture file has a fixed name: it is removed on every way out, so no code is left lying around.
class TPictureFile
{
public:
    explicit TPictureFile(int code) : m_path(DataFilePath(kCodePictureFileName))
    {
        QString error;
        if (!WriteGifFile(DrawCodePicture(code), m_path, &error))
            throw EPictureNotWritten(error);
    }
    ~TPictureFile() { QFile::remove(m_path); }
    TPictureFile(const TPictureFile&) = delete;
    TPictureFile& operator=(const TPictureFile&) = delete;

    const QString& Path() const { return m_path; }

private:
    QString m_path;
};

QStringList BodyLines(const QString& text)
{
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = normalized.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast(); // the text ends with a line break, not with an empty line
    return lines;
}

void CloseQuietly(TSmtpSession& smtp)
{
    try {
        smtp.Disconnect();
    } catch (const std::exception&) {
    }
}

} // namespace

TChallengeMailer::TChallengeMailer(TControlCodes& codes, const TConfigSettings& config, TEngineHooks hooks)
    : m_codes(codes), m_config(config), m_hooks(std::move(hooks))
{
}

QString TChallengeMailer::ChallengeSubject(const TMailItem& item)
{
    return QStringLiteral("Re: ") + item.Subject() + SubjectTag(item.FromAddress());
}

bool TChallengeMailer::SendChallengeMail(const TMailAccount& account, TMailItem& item)
{
    bool created = false;
    try {
        const int code = m_codes.IssueCode(item.FromAddress(), &created).Code();
        m_lastFailure.clear();
        Send(account, item, code);
        item.Code = code;
        return true;
    } catch (const ESiftGate& e) {
        m_lastFailure = e.reason();
        if (created)
            m_codes.RemoveCode(item.FromAddress());
        return false;
    } catch (...) {
        if (created)
            m_codes.RemoveCode(item.FromAddress());
        throw; // a program error: the check of the account reports it
    }
}

void TChallengeMailer::FillMessage(TOutgoingMessage& message, const TMailItem& item,
                                   const QString& picturePath) const
{
    message.To = {TAddressItem{item.FromAddress(), QString()}};
    message.Sender = TAddressItem{item.ToAddress(), QString()};
    message.Subject = ChallengeSubject(item);
    message.ContentType = QStringLiteral("text/plain");
    message.CharSet = QStringLiteral(" charset=ISO-8859-1");
    message.ContentTransferEncoding = QStringLiteral("8bit");
    // The template's text, signed with the account's own address: the place the answer goes to. Spam
    // filters take a picture with no address or link in the text for image spam.
    message.Body =
        BodyLines(m_config.ChallengeText()) + QStringList{QString(), QStringLiteral("-- "), item.ToAddress()};
    message.AttachmentPath = picturePath;
    message.AttachmentContentType = QStringLiteral("image/gif");
    // An automatic answer (RFC 3834): vacation responders and other filters stay silent instead of answering
    // it, and the reference to the challenged message lets mail programs thread it.
    message.SetExtraHeader(QStringLiteral("Auto-Submitted"), QStringLiteral("auto-replied"));
    if (!item.MessageId.isEmpty()) {
        message.SetExtraHeader(QStringLiteral("In-Reply-To"), item.MessageId);
        message.SetExtraHeader(QStringLiteral("References"), item.MessageId);
    }
}

void ConfigureSmtpSession(TSmtpSession& smtp, const TMailAccount& account)
{
    smtp.Host = account.SmtpServer();
    smtp.Port = account.SmtpPort();
    smtp.UserId = account.SmtpAccount();
    smtp.Password = account.EffectiveSmtpPassword();
    // Submission servers want a login; one that offers no AUTH gets none.
    smtp.AuthenticationType =
        account.SmtpAccount().isEmpty() ? TAuthenticationType::None : TAuthenticationType::Login;
    smtp.Security = account.SmtpSecurity();
    smtp.TrustedFingerprint = account.SmtpCertSha256();
}

void TChallengeMailer::Send(const TMailAccount& account, const TMailItem& item, int code)
{
    TSmtpSession smtp;
    ConfigureSmtpSession(smtp, account);
    smtp.SetTimeout(m_timeoutMs);
    smtp.SetTerminating(m_hooks.terminating);
    TOutgoingMessage message;
    const TPictureFile picture(code);
    FillMessage(message, item, picture.Path());
    smtp.Connect();
    try {
        smtp.Send(message);
    } catch (...) {
        CloseQuietly(smtp);
        throw;
    }
    CloseQuietly(smtp); // the mail is handed over: a failing QUIT changes nothing about that
}
