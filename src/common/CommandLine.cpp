#include "CommandLine.h"

#include "common/Version.h"

namespace {

const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kDataDir = QStringLiteral("data-dir");

} // namespace

TCommandLine::TCommandLine(const QString& program, const QString& synopsis, const QString& description)
    : m_program(program), m_synopsis(synopsis)
{
    m_parser.setApplicationDescription(description);
    // Our own help and version options: the parser's own would add Qt's options to the help (--help-all),
    // which none of these programs passes on.
    m_parser.addOption(QCommandLineOption({QStringLiteral("h"), kHelp}, QStringLiteral("Show this help.")));
    m_parser.addOption(
        QCommandLineOption({QStringLiteral("v"), kVersion}, QStringLiteral("Show the version number.")));
}

void TCommandLine::AddDataDirOption()
{
    m_parser.addOption(QCommandLineOption(
        kDataDir,
        QStringLiteral("Work on the data files in DIR (default: the program's folder when it holds "
                       "siftgate_config.sif, else ~/.local/share/Sift-Gate)."),
        QStringLiteral("DIR")));
}

void TCommandLine::AddArgument(const QString& name, const QString& description, const QString& syntax)
{
    m_parser.addPositionalArgument(name, description, syntax);
    m_takesArguments = true;
}

TCommandLine::Outcome TCommandLine::Parse(const QStringList& arguments)
{
    const bool parsed = m_parser.parse(QStringList{m_program} + arguments);
    // A request for help is answered even beside a fault: it is what the user needs then.
    if (m_parser.isSet(kHelp))
        return Outcome::Help;
    if (!parsed)
        return Reject(m_parser.errorText());
    if (m_parser.isSet(kVersion))
        return Outcome::Version;
    if (m_parser.optionNames().contains(kDataDir) && DataDir().isEmpty())
        return Reject(QStringLiteral("--data-dir needs a folder."));
    if (!m_takesArguments && !Positional().isEmpty())
        return Reject(QStringLiteral("Unexpected argument '%1'.").arg(Positional().constFirst()));
    return Outcome::Run;
}

TCommandLine::Outcome TCommandLine::Reject(const QString& why)
{
    m_error = why;
    return Outcome::UsageError;
}

QString TCommandLine::DataDir() const
{
    return m_parser.value(kDataDir);
}

QString TCommandLine::HelpText() const
{
    // The parser's first line names the program by the path it was started with; ours gives the synopsis.
    QString text = m_parser.helpText();
    text.remove(0, text.indexOf(u'\n'));
    if (!text.endsWith(u'\n'))
        text += u'\n';
    return QStringLiteral("Usage: ") + m_program + u' ' + m_synopsis + text;
}

QString TCommandLine::VersionText() const
{
    return m_program + QStringLiteral(" (Sift-Gate) ") + QString::fromLatin1(kSiftGateVersion);
}

QString TCommandLine::UsageErrorText() const
{
    // One line, so that a log or a cron mail shows the fault and the usage together.
    return m_program + QStringLiteral(": ") + m_error + u' ' + UsageLine() +
           QStringLiteral(" (--help tells more)");
}

int TCommandLine::Answer(Outcome outcome, QTextStream& out, QTextStream& err) const
{
    switch (outcome) {
    case Outcome::Help:
        out << HelpText() << Qt::flush;
        return 0;
    case Outcome::Version:
        out << VersionText() << Qt::endl;
        return 0;
    case Outcome::UsageError:
        err << UsageErrorText() << Qt::endl;
        return kUsageErrorExit;
    case Outcome::Run:
        break;
    }
    return 0;
}
