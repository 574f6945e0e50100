// siftgate: the tray program. Everything happens in TSiftGateProgram; this only sets up the application.
#include "SiftGateProgram.h"

#include "shell/TrayPictures.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // --help and --version work on a text console too: answered before a display is needed.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<int> answered = TSiftGateProgram::AnswerWithoutDisplay(arguments))
        return *answered;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sift-Gate"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sift-Gate"));
    QApplication::setDesktopFileName(QStringLiteral("sift-gate"));
    QApplication::setWindowIcon(ApplicationIcon());
    QApplication::setQuitOnLastWindowClosed(false); // the program lives in the tray

    TSiftGateProgram program;
    // A signal may already ask for the end while the program starts (before the event loop runs, when
    // exit() alone would do nothing). exit(), not quit(): quit() asks every window to close first, and the
    // main window only hides.
    bool quitRequested = false;
    QObject::connect(&program, &TSiftGateProgram::QuitRequested, &app, [&quitRequested] {
        quitRequested = true;
        QApplication::exit(0);
    });
    switch (program.Start(QApplication::arguments().mid(1))) {
    case TSiftGateProgram::StartResult::Running:
        break;
    case TSiftGateProgram::StartResult::UsageError:
        std::fprintf(stderr, "%s\n", qPrintable(program.UsageText()));
        return 2;
    case TSiftGateProgram::StartResult::AlreadyRunning:
    case TSiftGateProgram::StartResult::FolderUnusable:
        return 1;
    }
    return quitRequested ? 0 : QApplication::exec();
}
