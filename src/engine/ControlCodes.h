// The code store: per sender address, the control code sent in a challenge mail and when, plus the rejected
// addresses (code -1), whose mail is removed without a challenge. Kept in "siftgate_codes.sif".
// Also the subject tag that every challenge mail carries, by which copies of the program recognise each
// other.
#pragma once

#include "common/DateTime.h"
#include "common/Errors.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TSecretIniFile;

inline constexpr int kRejectedAddressMark = -1;
inline constexpr int kMaxCodeAgeDays = 31; // entries this many whole days old are dropped at load

// A code outside 100000..999999 that is not the rejected-address mark.
class EInvalidSecurityCode : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

// A fresh code from the system's secure generator, uniform over 100000..999998.
int NewSecurityCode();

class TControlCode
{
public:
    TControlCode(); // empty address, a fresh code, issued now
    void CopyFrom(const TControlCode& other);

    const QString& Address() const { return m_address; }
    void SetAddress(const QString& address); // trimmed, lower case
    int Code() const { return m_code; }
    void SetCode(int code); // raises EInvalidSecurityCode, leaving the entry unchanged
    TDateTime DateTime() const { return m_dateTime; }
    void SetDateTime(TDateTime value); // only moves forward; an older value stores the current time

    QString ToText() const;                                             // "address|code|days"
    static std::unique_ptr<TControlCode> FromText(const QString& text); // raises on a malformed text

private:
    QString m_address;
    int m_code;
    TDateTime m_dateTime;
};

class TControlCodes
{
public:
    int Count() const { return int(m_items.size()); }
    const TControlCode& Item(int index) const { return *m_items.at(std::size_t(index)); }

    int FindCode(const QString& address) const; // 0 when none, -1 for a rejected address
    // The sender's entry with its time refreshed, or a new one; *created tells which.
    TControlCode& IssueCode(const QString& address, bool* created = nullptr);
    void RejectAddress(const QString& address);
    bool RemoveCode(const QString& address);
    void Clear() { m_items.clear(); }
    void Assign(const TControlCodes& other);

    // The values of the "GENERATEDCODES" lines, in file order; entries 31 days old or more are dropped.
    // Raises on a malformed entry (the store is then left with the entries read before it).
    void LoadFromValues(const QStringList& values);
    QStringList IniLines() const; // the whole section, header line first
    void LoadFromIni(TSecretIniFile& file);
    // Raises EIncompleteList, writing nothing, when the last load stopped at a malformed entry: the file
    // keeps the entries the store could not read.
    void SaveToIni(TSecretIniFile& file) const;
    bool LoadComplete() const { return m_loadComplete; }

private:
    int IndexOf(const QString& address) const;

    std::vector<std::unique_ptr<TControlCode>> m_items;
    bool m_loadComplete = true;
};

// The ten-character identifier of an address (upper-case letters and digits) and the tag built from it.
QString SubjectTagId(const QString& address);
QString SubjectTag(const QString& address);
