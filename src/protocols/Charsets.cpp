#include "protocols/Charsets.h"

#include <QHash>

#include <cerrno>
#include <iconv.h>

namespace {

// One iconv conversion; iconv_t is closed on every path.
std::optional<QByteArray> Convert(const QByteArray& input, const QByteArray& from, const QByteArray& to)
{
    iconv_t cd = iconv_open(to.constData(), from.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray output;
    output.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = size_t(input.size());
    char* out = output.data();
    size_t outLeft = size_t(output.size());
    const auto grow = [&] {
        const qsizetype used = out - output.data();
        output.resize(output.size() * 2);
        out = output.data() + used;
        outLeft = size_t(output.size() - used);
    };
    bool ok = true;
    while (ok && inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
            continue;
        if (errno == E2BIG)
            grow();
        else
            ok = false; // EILSEQ: not valid or not writable in the charset; EINVAL: cut-off sequence
    }
    // A null input writes what returns a stateful encoding (ISO-2022-JP) to its initial state.
    while (ok && iconv(cd, nullptr, nullptr, &out, &outLeft) == size_t(-1)) {
        if (errno == E2BIG)
            grow();
        else
            ok = false;
    }
    const qsizetype used = out - output.data();
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    output.truncate(used);
    return output;
}

QByteArray CleanCharsetName(const QByteArray& charset)
{
    // RFC 2231 allows a language after "*" (utf-8*en); iconv does not know it.
    const qsizetype star = charset.indexOf('*');
    return (star >= 0 ? charset.left(star) : charset).trimmed().toUpper();
}

// Labels that mail programs put on text but the C library does not know, and labels that in practice carry
// a larger character set than their name says (text marked gb2312 is often GBK, euc-kr often the Windows
// Korean code page). Reading with the superset loses nothing; writing keeps the exact name.
QByteArray DecodingCharsetName(const QByteArray& name)
{
    static const QHash<QByteArray, QByteArray> aliases = {
        {"GB2312", "GB18030"},
        {"GBK", "GB18030"},
        {"X-GBK", "GB18030"},
        {"CP936", "GB18030"},
        {"EUC-KR", "CP949"},
        {"KS_C_5601-1987", "CP949"},
        {"KS_C_5601", "CP949"},
        {"ISO-8859-8-I", "ISO-8859-8"},
        {"ISO-8859-6-I", "ISO-8859-6"},
        {"X-SJIS", "SHIFT_JIS"},
        {"UNICODE-1-1-UTF-7", "UTF-7"},
        {"X-MAC-ROMAN", "MACINTOSH"},
        {"X-UNKNOWN", "WINDOWS-1252"},
    };
    return aliases.value(name, name);
}

} // namespace

std::optional<QString> DecodeCharset(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray name = CleanCharsetName(charset);
    if (name.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> utf8 = Convert(bytes, DecodingCharsetName(name), "UTF-8");
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

std::optional<QByteArray> EncodeCharset(const QString& text, const QByteArray& charset)
{
    const QByteArray name = CleanCharsetName(charset);
    if (name.isEmpty())
        return std::nullopt;
    return Convert(text.toUtf8(), "UTF-8", name);
}
