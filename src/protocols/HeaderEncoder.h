// Writing header values for outgoing mail: RFC 2047 encoded words where a value needs them, in the
// character set of the user's language, and the address text of a name and an address. Nothing written here
// can break a header line: CR and LF are always encoded inside an encoded word.
#pragma once

#include "protocols/MessageHeaders.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

class THeaderEncoder
{
public:
    // The language decides the character set: GB2312 (simplified Chinese), Big5 (other Chinese), ISO-2022-JP
    // (Japanese), EUC-KR (Korean), each with B; ISO-8859-1 with Q for every other language.
    explicit THeaderEncoder(const QLocale& locale = QLocale::system());

    const QByteArray& Charset() const { return m_charset; }
    char Letter() const { return m_letter; }

    // The value with every word that holds a special character (controls, non-ASCII, "=", "?", "_" and
    // `extraSpecials`) written as encoded words; neighbouring such words share one. Encoded words longer
    // than 75 characters continue after CR LF TAB. A run the language's charset cannot hold goes as UTF-8.
    QString Encode(const QString& value, const QString& extraSpecials = QString()) const;

    // "Name <address>" with the name quoted or encoded; the address alone when there is no name.
    QString AddressText(const TAddressItem& item) const;

private:
    QString EncodeRun(const QString& run, const QString& extraSpecials) const;
    QString EncodedText(const QByteArray& bytes, const QString& extraSpecials) const;

    QByteArray m_charset;
    char m_letter;
};
