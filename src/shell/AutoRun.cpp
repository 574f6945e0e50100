/*
 * Keeps an XDG autostart entry in step with the program: SetAutoRun writes a [Desktop Entry] file,
 * RemoveAutoRun deletes it, and AutoRunExists and ReadAutoRun read it back through ReadEntry. The
 * Exec value is built by QuoteExecArgument and then EscapeValue, and read by UnescapeValue and
 * then FirstExecArgument, so a path with quotes, backslashes, "%" or line breaks comes back as it
 * went in. IsAutoStartSet and SetAutoStart apply these to kAutoRunName and this executable's path.
 */
#include "shell/AutoRun.h"

#include "common/AtomicFile.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

namespace {

// For example "Sift-Gate" gives <folder>/Sift-Gate.desktop; empty when the platform reports no
// autostart folder, which SetAutoRun treats as a failure and the readers and RemoveAutoRun as no
// entry.
QString EntryPath(const QString& name)
{
    const QString folder = Platform().AutostartFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

// The escapes of a desktop entry's string values (\s, \n, \t, \r, \\).
QString EscapeValue(const QString& value)
{
    // Blanks are left as they are; only the characters below get a backslash, and UnescapeValue
    // undoes each of them.
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString UnescapeValue(const QString& value)
{
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept; an unknown escape
        // such as \x yields just x.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            plain += QLatin1Char(' ');
            break;
        case 'n':
            plain += QLatin1Char('\n');
            break;
        case 't':
            plain += QLatin1Char('\t');
            break;
        case 'r':
            plain += QLatin1Char('\r');
            break;
        default:
            plain += next; // "\\" and anything unknown
        }
    }
    return plain;
}

// The program as one Exec argument: always in double quotes, with the four characters that stay special
// inside quotes escaped, and "%" doubled so that it is not taken for a field code.
QString QuoteExecArgument(const QString& argument)
{
    // Example: /opt/a b/50%$ becomes "/opt/a b/50%%\$" with the quotes included; SetAutoRun then
    // passes this through EscapeValue as well.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    return quoted + QLatin1Char('"');
}

// The first argument of an Exec value (after the string escapes are undone): quoted or up to a blank.
QString FirstExecArgument(const QString& exec)
{
    QString argument;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Inside quotes a backslash takes the next character literally, so \" adds a quote without
        // closing it; outside quotes a backslash stays an ordinary character.
        if (quoted && c == QLatin1Char('\\') && i + 1 < exec.size()) {
            argument += exec[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            // Blanks before the argument are skipped; the first unquoted blank after it ends it,
            // so "/opt/my app/run" --flag gives /opt/my app/run.
            if (!argument.isEmpty())
                break;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('%')) {
            // A doubled %% yields one %, reversing QuoteExecArgument.
            argument += c;
            ++i;
        } else {
            argument += c;
        }
    }
    return argument;
}

// The keys of the entry's [Desktop Entry] group, values unescaped; empty when there is no entry.
QHash<QString, QString> ReadEntry(const QString& name)
{
    QHash<QString, QString> keys;
    const QString path = EntryPath(name);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return keys;
    bool inMainGroup = false;
    // Trimming drops indentation and the CR of CRLF line ends; keys outside [Desktop Entry] and
    // lines with nothing before "=" are skipped, and a repeated key keeps its last value.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inMainGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), UnescapeValue(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

// Only the exact lowercase spelling counts, so "True" neither hides nor switches off the entry.
bool IsTrue(const QString& value)
{
    return value == QStringLiteral("true");
}

bool IsFalse(const QString& value)
{
    return value == QStringLiteral("false");
}

} // namespace

bool SetAutoRun(const QString& name, const QString& command)
{
    const QString path = EntryPath(name);
    // The folder is created first so that an account without an autostart folder still gets the
    // entry.
    if (path.isEmpty() || !QDir().mkpath(Platform().AutostartFolder()))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Comment=Challenge-and-response spam filter for POP3 mailboxes\n"
                                         "Exec=%2\n"
                                         "Icon=sift-gate\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(EscapeValue(name), EscapeValue(QuoteExecArgument(command)));
    QString error;
    if (WriteFileAtomically(path, entry.toUtf8(), &error))
        return true;
    qWarning("Sift-Gate: cannot write the autostart entry: %s", qUtf8Printable(error));
    return false;
}

bool RemoveAutoRun(const QString& name)
{
    const QString path = EntryPath(name);
    // Nothing to remove, with no folder or no file, counts as success.
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    return QFile::remove(path);
}

bool AutoRunExists(const QString& name)
{
    // An entry the session skips (Hidden, or switched off in GNOME's way) does not start anything.
    const QHash<QString, QString> keys = ReadEntry(name);
    // No file gives no keys, so a missing entry and one without Exec both count as absent.
    if (!keys.contains(QStringLiteral("Exec")))
        return false;
    const bool hidden = IsTrue(keys.value(QStringLiteral("Hidden")));
    const bool switchedOff = IsFalse(keys.value(QStringLiteral("X-GNOME-Autostart-enabled")));
    return !hidden && !switchedOff;
}

QString ReadAutoRun(const QString& name)
{
    return FirstExecArgument(ReadEntry(name).value(QStringLiteral("Exec")));
}

bool IsAutoStartSet()
{
    // Exact comparison: Linux paths are case-sensitive, so a different case is another program.
    return AutoRunExists(kAutoRunName) &&
           ReadAutoRun(kAutoRunName) == QCoreApplication::applicationFilePath();
}

bool SetAutoStart(bool enabled)
{
    return enabled ? SetAutoRun(kAutoRunName, QCoreApplication::applicationFilePath())
                   : RemoveAutoRun(kAutoRunName);
}
