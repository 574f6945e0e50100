/*
 * Builds notification mails from numbered sections. Each section gives one TNotifyMail: its
 * "LINE_" keys form the body, and it has a language id, a caption and an image text, each with a
 * default. TNotifyMails loads every section with the prefix and picks a mail's text by language
 * id. When that text is blank, it falls back to the first mail.
 */
#include "storage/uclassNotifyMails.h"

#include "storage/uSecretIniFile.h"
#include "storage/uSectionManager.h"

namespace {
// Blank: nothing left once blanks and control characters are trimmed away.
bool IsBlank(const QString& text)
{
    for (const QChar c : text) {
        // Every character up to 32 counts as blank, so spaces, tabs, CR, LF and other control
        // characters do.
        if (c.unicode() > 32)
            return false;
    }
    return true;
}
} // namespace

std::unique_ptr<TNotifyMail> TNotifyMail::CreateFromIni(TCustomIniFile& file, int index)
{
    auto mail = std::make_unique<TNotifyMail>();
    const QString section = QLatin1String(kSectionPrefix) + QString::number(index);
    // Body lines stand in key order, whatever their numbers.
    for (const QString& key : file.ReadSection(section)) {
        if (key.startsWith(QLatin1String("LINE_"), Qt::CaseInsensitive))
            mail->m_lines.append(file.ReadString(section, key, QString()));
    }
    mail->m_languageId = file.ReadInteger(section, QStringLiteral("LANGUAGEID"), 0);
    mail->m_caption = file.ReadString(section, QStringLiteral("CAPTION"),
                                      QStringLiteral("LANGUAGE#%1").arg(mail->m_languageId));
    mail->m_imageText =
        file.ReadString(section, QStringLiteral("IMAGETEXT"), QLatin1String(kCodeImageCaption));
    return mail;
}

void TNotifyMail::Assign(const TNotifyMail& source)
{
    m_lines = source.m_lines;
    m_languageId = source.m_languageId;
    m_caption = source.m_caption;
    m_imageText = source.m_imageText;
}

QString TNotifyMail::Text() const
{
    QString text;
    for (const QString& line : m_lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

void TNotifyMails::Assign(const TNotifyMails& source)
{
    // Without this check, Clear would destroy the source's items before they were copied.
    if (&source == this)
        return;
    Clear();
    for (const auto& mail : source.m_items) {
        auto copy = std::make_unique<TNotifyMail>();
        copy->Assign(*mail);
        Add(std::move(copy));
    }
}

void TNotifyMails::LoadFromIni(TCustomIniFile& file)
{
    Clear();
    const QString prefix = QLatin1String(TNotifyMail::kSectionPrefix);
    const auto read = [&](TCustomIniFile& source, int index) {
        // Each section is turned into a mail and appended, so mails stand in the file's section
        // order.
        Add(TNotifyMail::CreateFromIni(source, index));
    };
    for (const QString& name : GetSectionsWithPrefix(file, prefix))
        ReadNumberedSection(file, prefix, name, read);
}

QString TNotifyMails::GetText(int languageId) const
{
    QString text;
    for (const auto& mail : m_items) {
        if (mail->LanguageID() == languageId) {
            text = mail->Text();
            break;
        }
    }
    // Both an unknown language id and a matching mail with an empty body fall back to the first
    // mail. An empty list gives an empty string.
    if (IsBlank(text) && !m_items.empty())
        text = m_items.front()->Text();
    return text;
}

QStringList TNotifyMails::GetLanguageNames() const
{
    QStringList names;
    for (const auto& mail : m_items)
        names.append(mail->Caption());
    if (names.isEmpty())
        names.append(QStringLiteral("Default language"));
    return names;
}
