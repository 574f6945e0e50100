// Helpers shared by the storage tests: a temporary data folder and raw access to enciphered files.
#pragma once

#include "storage/DataFileCipher.h"
#include "storage/SecretIniFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace storagetest {

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// An enciphered data file whose deciphered text after the validator is exactly these bytes.
inline QByteArray EncipheredFile(const QByteArray& text, const QByteArray& passPhrase = kDataPassPhrase)
{
    QByteArray data = ValidatorDigits() + text;
    CipherBuffer(data, passPhrase);
    return data;
}

// The deciphered bytes of a file, validator included.
inline QByteArray DecipheredFile(const QString& path)
{
    QByteArray data = ReadBytes(path);
    CipherBuffer(data, kDataPassPhrase);
    return data;
}

class TempFolder : public ::testing::Test
{
protected:
    QString PathOf(const QString& name) const { return m_dir.filePath(name); }
    QString ConfigPath() const { return PathOf(QLatin1String(kConfigFileName)); }

    // A data file holding this plain INI text (CR LF line ends are added by the save).
    QString MakeDataFile(const QString& name, const QByteArray& iniText)
    {
        const QString path = PathOf(name);
        WriteBytes(path, EncipheredFile(iniText));
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace storagetest
