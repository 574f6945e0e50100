/*
 * Reads the challenge-mail templates from the numbered "NOTIFYMAIL_<n>" sections and picks the
 * body to send. LoadFromIni empties the list, then for each section with the prefix lets
 * ReadNumberedSection call CreateFromIni through the read callback, and Add appends the result, so
 * the list keeps the order in which the sections are visited. GetText then searches that list by
 * language and falls back to the first template when the match is blank or missing.
 */
#include "storage/ChallengeTemplates.h"

#include "storage/NumberedSections.h"
#include "storage/SecretIniFile.h"

namespace {
// Blank: nothing left once blanks and control characters are trimmed away.
bool IsBlank(const QString& text)
{
    // Any character with code 32 or below counts as blank, so tabs, CR and LF count too; a
    // template whose lines are all empty gives "\r\n\r\n" from Text, which is blank, and an empty
    // text is blank as well.
    for (const QChar c : text) {
        if (c.unicode() > 32)
            return false;
    }
    return true;
}
} // namespace

std::unique_ptr<TChallengeTemplate> TChallengeTemplate::CreateFromIni(TCustomIniFile& file, int index)
{
    auto mail = std::make_unique<TChallengeTemplate>();
    const QString section = QLatin1String(kSectionPrefix) + QString::number(index);
    // Body lines stand in key order, whatever their numbers.
    for (const QString& key : file.ReadSection(section)) {
        // Only keys starting with LINE_, in any letter case, are body lines; the other keys of the
        // section are read by name below.
        if (key.startsWith(QLatin1String("LINE_"), Qt::CaseInsensitive))
            mail->m_lines.append(file.ReadString(section, key, QString()));
    }
    mail->m_languageId = file.ReadInteger(section, QStringLiteral("LANGUAGEID"), 0);
    // Without a CAPTION key the caption names the language number, e.g. "LANGUAGE#7" for
    // LANGUAGEID 7.
    mail->m_caption = file.ReadString(section, QStringLiteral("CAPTION"),
                                      QStringLiteral("LANGUAGE#%1").arg(mail->m_languageId));
    mail->m_imageText =
        file.ReadString(section, QStringLiteral("IMAGETEXT"), QLatin1String(kCodeImageCaption));
    return mail;
}

void TChallengeTemplate::Assign(const TChallengeTemplate& source)
{
    m_lines = source.m_lines;
    m_languageId = source.m_languageId;
    m_caption = source.m_caption;
    m_imageText = source.m_imageText;
}

QString TChallengeTemplate::Text() const
{
    QString text;
    for (const QString& line : m_lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

void TChallengeTemplates::Assign(const TChallengeTemplates& source)
{
    // Without this test, Clear would empty the source before it is copied, leaving both lists
    // empty.
    if (&source == this)
        return;
    Clear();
    for (const auto& mail : source.m_items) {
        auto copy = std::make_unique<TChallengeTemplate>();
        copy->Assign(*mail);
        Add(std::move(copy));
    }
}

void TChallengeTemplates::LoadFromIni(TCustomIniFile& file)
{
    Clear();
    const QString prefix = QLatin1String(TChallengeTemplate::kSectionPrefix);
    const auto read = [&](TCustomIniFile& source, int index) {
        Add(TChallengeTemplate::CreateFromIni(source, index));
    };
    for (const QString& name : GetSectionsWithPrefix(file, prefix))
        ReadNumberedSection(file, prefix, name, read);
}

QString TChallengeTemplates::GetText(int languageId) const
{
    QString text;
    for (const auto& mail : m_items) {
        if (mail->LanguageID() == languageId) {
            text = mail->Text();
            break;
        }
    }
    // Blank covers both cases: no template of that language, and one whose body holds only line
    // breaks. E.g. with templates for languages 1 and 2 loaded in that order, asking for 9 gives
    // the body of language 1. An empty list leaves the result empty.
    if (IsBlank(text) && !m_items.empty())
        text = m_items.front()->Text();
    return text;
}

QStringList TChallengeTemplates::GetLanguageNames() const
{
    QStringList names;
    for (const auto& mail : m_items)
        names.append(mail->Caption());
    // Keeps the result non-empty, so the language list always offers at least one entry.
    if (names.isEmpty())
        names.append(QStringLiteral("Default language"));
    return names;
}
