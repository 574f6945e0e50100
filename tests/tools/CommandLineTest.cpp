// The three programs' command lines as a user meets them: --help and --version answer on stdout with exit 0
// (the tray program without any display), and a fault in the arguments is named on stderr beside the usage,
// with exit 2.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TCase
{
    const char* program;
    QStringList arguments;
    int exitCode;
    bool onStdout;            // where the text is expected; the other stream stays empty
    QStringList textContains; // each must appear
};

struct TResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs with no display at all: neither an X nor a Wayland display is named, and no Qt platform unless
// offscreen is asked for.
TResult RunProgram(const QString& executable, const QStringList& arguments, bool offscreen)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt warns on stderr without a runtime folder; the stream that should stay empty must stay so.
    static QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(executable, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << executable.toStdString();
    TResult result;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

QString Executable(const QString& program)
{
    if (program == QLatin1String("siftgate"))
        return QStringLiteral(SIFTGATE_PROGRAM);
    if (program == QLatin1String("siftgate-check"))
        return QStringLiteral(SIFTGATE_CHECK_PROGRAM);
    return QStringLiteral(SIFTGATE_DATA_TOOL);
}

TEST(CommandLine, HelpVersionAndUsageErrorsOfEachProgram)
{
    const QString version = QStringLiteral(" (Sift-Gate) " SIFTGATE_VERSION "\n");
    const QList<TCase> cases{
        {"siftgate",
         {"--help"},
         0,
         true,
         {"Usage: siftgate [--data-dir DIR]", "--data-dir <DIR>", "--version"}},
        {"siftgate", {"-h"}, 0, true, {"Usage: siftgate [--data-dir DIR]"}},
        {"siftgate", {"--version"}, 0, true, {"siftgate" + version}},
        {"siftgate",
         {"--data-dir"},
         2,
         false,
         {"siftgate: Missing value after '--data-dir'.", "usage: siftgate"}},
        {"siftgate", {"--data-dir="}, 2, false, {"--data-dir needs a folder.", "usage: siftgate"}},
        {"siftgate", {"extra"}, 2, false, {"Unexpected argument 'extra'.", "(--help tells more)"}},
        {"siftgate-check",
         {"--help"},
         0,
         true,
         {"Usage: siftgate-check [--data-dir DIR]", "--list-quarantine", "--restore", "--dry-run"}},
        {"siftgate-check", {"--version"}, 0, true, {"siftgate-check" + version}},
        {"siftgate-check", {"--dryrun"}, 2, false, {"Unknown option 'dryrun'.", "usage: siftgate-check"}},
        {"siftgate-check", {"--restore"}, 2, false, {"--restore needs the id", "usage: siftgate-check"}},
        {"siftgate-check", {"--dry-run", "--list-quarantine"}, 2, false, {"exclude each other"}},
        {"siftgate-data", {"--help"}, 0, true, {"Usage: siftgate-data decrypt FILE | encrypt PLAIN OUT"}},
        {"siftgate-data", {"--version"}, 0, true, {"siftgate-data" + version}},
        {"siftgate-data", {}, 2, false, {"A command is needed.", "usage: siftgate-data"}},
        {"siftgate-data", {"decrypt"}, 2, false, {"'decrypt' with 0 file(s) is no command."}},
        {"siftgate-data", {"--force", "decrypt", "x"}, 2, false, {"Unknown option 'force'."}},
    };
    for (const TCase& c : cases) {
        const std::string label = std::string(c.program) + ' ' + c.arguments.join(' ').toStdString();
        // The tray program reads its arguments fully only once the toolkit has taken its own options out,
        // which needs a platform; --help and --version come before that.
        const bool offscreen = c.exitCode == 2 && QLatin1String(c.program) == QLatin1String("siftgate");
        const TResult result = RunProgram(Executable(QString::fromLatin1(c.program)), c.arguments, offscreen);
        EXPECT_EQ(result.exitCode, c.exitCode) << label << "\n" << result.err.toStdString();
        const QString& text = c.onStdout ? result.out : result.err;
        EXPECT_TRUE((c.onStdout ? result.err : result.out).isEmpty()) << label;
        if (!c.onStdout) {
            EXPECT_EQ(result.err.count(u'\n'), 1) << label << ": one line\n" << result.err.toStdString();
        }
        for (const QString& part : c.textContains)
            EXPECT_TRUE(text.contains(part)) << label << ": " << part.toStdString() << "\n"
                                             << text.toStdString();
    }
}

} // namespace
