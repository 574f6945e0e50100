// Base of every error the program raises. Errors are caught at the boundary of each unit of work (an
// account's check, a challenge, a load or a save) and turned into a result or one fixed message there.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

class ESiftGate : public std::exception
{
public:
    explicit ESiftGate(const QString& message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    // The short human reason that the user and the journal read ("the server refused the password: -ERR
    // ..."): the message itself, unless a unit that knew more on the way up (the command that was waiting,
    // the host) has set a better one. The message and the type stay as they were raised.
    const QString& reason() const noexcept { return m_reason.isEmpty() ? m_message : m_reason; }
    bool HasReason() const noexcept { return !m_reason.isEmpty(); }
    void SetReason(const QString& reason) { m_reason = reason; }

private:
    QString m_message;
    QByteArray m_utf8;
    QString m_reason;
};

// A text that should hold a number does not.
class EConvertError : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

// Converts the decimal text to an integer or raises EConvertError ("'x' is not a valid integer value").
int StrToInt(const QString& text);
