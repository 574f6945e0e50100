// Challenge-mail templates, one per language, delivered as "NOTIFYMAIL_<n>" sections of the configuration
// file. The program only reads them.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TCustomIniFile;

// The caption of the control-code picture as the stored settings name it (a template's IMAGETEXT, and the
// general CODEIMAGETEXT with one blank after it). The challenge mail draws its own caption.
inline constexpr char kCodeImageCaption[] = "Validator code:";

class TChallengeTemplate
{
public:
    static constexpr char kSectionPrefix[] = "NOTIFYMAIL_";

    TChallengeTemplate() = default;
    static std::unique_ptr<TChallengeTemplate> CreateFromIni(TCustomIniFile& file, int index);
    void Assign(const TChallengeTemplate& source);

    const QStringList& Lines() const { return m_lines; }
    void SetLines(const QStringList& lines) { m_lines = lines; }
    int LanguageID() const { return m_languageId; }
    void SetLanguageID(int value) { m_languageId = value; }
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value) { m_caption = value; }
    const QString& ImageText() const { return m_imageText; }
    void SetImageText(const QString& value) { m_imageText = value; }

    QString Text() const; // every line followed by CR LF

private:
    QStringList m_lines;
    int m_languageId = 0;
    QString m_caption;
    QString m_imageText = QLatin1String(kCodeImageCaption);
};

class TChallengeTemplates
{
public:
    int Count() const { return int(m_items.size()); }
    const TChallengeTemplate& Items(int index) const { return *m_items.at(size_t(index)); }
    void Add(std::unique_ptr<TChallengeTemplate> mail) { m_items.push_back(std::move(mail)); }
    void Clear() { m_items.clear(); }

    void Assign(const TChallengeTemplates& source);
    // Raises EConvertError at a section whose number is not an integer.
    void LoadFromIni(TCustomIniFile& file);

    // The body of the first template of that language; when that is blank, the first template's body.
    QString GetText(int languageId) const;
    // The captions in set order, or the single entry "Default language" when there is no template.
    QStringList GetLanguageNames() const;

private:
    std::vector<std::unique_ptr<TChallengeTemplate>> m_items;
};
