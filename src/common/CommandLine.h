// What every Sift-Gate program does alike on its command line: --help and --version, --data-dir DIR, and a
// usage error that names the fault, repeats the usage and ends with exit status 2.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

inline constexpr int kUsageErrorExit = 2;

class TCommandLine
{
public:
    enum class Outcome
    {
        Run,
        Help,
        Version,
        UsageError
    };

    // program: the installed name ("siftgate-check"); synopsis: the arguments after it, as the usage line
    // shows them; description: what the program does, in one line.
    TCommandLine(const QString& program, const QString& synopsis, const QString& description);

    QCommandLineParser& Parser() { return m_parser; }
    void AddDataDirOption();
    // Declares the arguments after the options; without it any such argument is a usage error.
    void AddArgument(const QString& name, const QString& description, const QString& syntax = QString());

    // The arguments after the program name. Run when the program may go on with its work.
    Outcome Parse(const QStringList& arguments);
    // The program's own rule was broken: a usage error that says why.
    Outcome Reject(const QString& why);

    bool IsSet(const QString& option) const { return m_parser.isSet(option); }
    QString DataDir() const; // empty when --data-dir was not given
    QStringList Positional() const { return m_parser.positionalArguments(); }

    QString UsageLine() const { return QStringLiteral("usage: ") + m_program + u' ' + m_synopsis; }
    QString HelpText() const;
    QString VersionText() const;
    QString UsageErrorText() const; // one line: the fault, the usage and where to find more

    // Ends the program at once for an outcome other than Run: help or version on out (exit 0), the usage
    // error on err (exit 2).
    int Answer(Outcome outcome, QTextStream& out, QTextStream& err) const;

private:
    QString m_program;
    QString m_synopsis;
    QCommandLineParser m_parser;
    QString m_error;
    bool m_takesArguments = false;
};
