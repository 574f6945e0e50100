#include "storage/DataFileCipher.h"

namespace {
constexpr char kValidatorText[] = "SecretIniFile.PasswordValidatorString";
}

QByteArray ValidatorDigits()
{
    return QByteArray(kValidatorText).toHex().toUpper();
}

void CipherBuffer(QByteArray& data, const QByteArray& passPhrase)
{
    const qsizetype length = passPhrase.size();
    if (length == 0)
        return;
    char* bytes = data.data();
    const qsizetype count = data.size();
    // Positions are counted from 1. Beyond position L the remainder L mod i is L itself, so only the first
    // L bytes need the division.
    const qsizetype head = qMin(count, length);
    for (qsizetype i = 1; i <= head; ++i) {
        const qsizetype remainder = length % i;
        if (remainder > 0)
            bytes[i - 1] = char(bytes[i - 1] ^ passPhrase[remainder - 1]);
    }
    const char last = passPhrase[length - 1];
    for (qsizetype i = head; i < count; ++i)
        bytes[i] = char(bytes[i] ^ last);
}
