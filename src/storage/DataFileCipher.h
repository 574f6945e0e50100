// The byte cipher of the data files and the validator text that opens every deciphered file.
#pragma once

#include <QByteArray>

// The 74 upper-case hexadecimal digits of "SecretIniFile.PasswordValidatorString".
QByteArray ValidatorDigits();

// Combines data byte i (counted from 1) with pass-phrase character (L mod i), L being the pass phrase's
// length; when the remainder is 0 the byte passes unchanged. Every byte after the first L therefore meets the
// last character. The same call enciphers and deciphers; an empty pass phrase changes nothing.
void CipherBuffer(QByteArray& data, const QByteArray& passPhrase);
