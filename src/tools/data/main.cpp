// siftgate-data decrypt FILE        prints a data file as plain INI text
// siftgate-data encrypt PLAIN OUT   writes an enciphered data file from plain INI text
#include "DataFileCommands.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QTextStream error(stderr);
    if (args.size() == 2 && args[0] == QLatin1String("decrypt"))
        return DecryptDataFile(args[1], out, error);
    if (args.size() == 3 && args[0] == QLatin1String("encrypt"))
        return EncryptDataFile(args[1], args[2], error);
    error << "usage: siftgate-data decrypt FILE | siftgate-data encrypt PLAIN OUT" << Qt::endl;
    return 2;
}
