// siftgate-data decrypt FILE        prints a data file as plain INI text
// siftgate-data encrypt PLAIN OUT   writes an enciphered data file from plain INI text
#include "DataFileCommands.h"

#include "common/CommandLine.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

// The two commands are told apart by the first positional word together with the count of words
// that follow it. So "decrypt" needs exactly one file and "encrypt" exactly two, and any other
// shape is rejected instead of run.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream error(stderr);
    TCommandLine commandLine(QStringLiteral("siftgate-data"),
                             QStringLiteral("decrypt FILE | encrypt PLAIN OUT"),
                             QStringLiteral("Prints an enciphered Sift-Gate data file as plain INI text, or "
                                            "enciphers plain INI text into a data file."));
    commandLine.AddArgument(
        QStringLiteral("command"),
        QStringLiteral("decrypt: print FILE as plain INI text. encrypt: write the plain INI "
                       "text PLAIN enciphered to OUT."),
        QStringLiteral("decrypt|encrypt"));
    commandLine.AddArgument(QStringLiteral("files"), QStringLiteral("FILE, or PLAIN and OUT."),
                            QStringLiteral("FILE..."));
    TCommandLine::Outcome outcome = commandLine.Parse(app.arguments().mid(1));
    if (outcome == TCommandLine::Outcome::Run) {
        const QStringList args = commandLine.Positional();
        if (args.size() == 2 && args[0] == QLatin1String("decrypt"))
            return DecryptDataFile(args[1], out, error);
        if (args.size() == 3 && args[0] == QLatin1String("encrypt"))
            return EncryptDataFile(args[1], args[2], error);
        // The outcome of Reject replaces Run, so Answer below reports the problem rather than
        // running anything. For example, "encrypt a" becomes "'encrypt' with 1 file(s) is no
        // command.", and no words at all become "A command is needed.".
        outcome = commandLine.Reject(
            args.isEmpty()
                ? QStringLiteral("A command is needed.")
                : QStringLiteral("'%1' with %2 file(s) is no command.").arg(args[0]).arg(args.size() - 1));
    }
    // Answer handles every outcome that is not a run, including help, version and the rejections
    // above, and its return value becomes the process exit code.
    return commandLine.Answer(outcome, out, error);
}
