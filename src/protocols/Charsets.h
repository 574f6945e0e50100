// Conversions between Unicode text and the byte encodings mail headers and bodies use, through iconv, so any
// character set the C library knows (UTF-8, ISO-8859-x, windows-125x, KOI8-R, ISO-2022-JP, GB2312, Big5,
// EUC-KR ...) works.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The bytes in `charset` as Unicode; nothing when the charset is unknown or the bytes are not valid in it.
std::optional<QString> DecodeCharset(const QByteArray& bytes, const QByteArray& charset);
// The text in `charset`; nothing when the charset is unknown or a character cannot be written in it.
// Stateful encodings (ISO-2022-JP) end in their initial state, so each result stands on its own.
std::optional<QByteArray> EncodeCharset(const QString& text, const QByteArray& charset);
