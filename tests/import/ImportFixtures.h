// Small files and folders the import tests build for themselves inside a temporary folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <utility>

// Collects what the import writes to the journal (qWarning) while it lives.
class TJournalCapture
{
public:
    // The previous handler is taken in the initializer so the destructor can put it back, and the
    // shared list is emptied so each capture sees only the lines written while it lives.
    TJournalCapture() : m_previous(qInstallMessageHandler(&TJournalCapture::Take)) { Lines().clear(); }
    ~TJournalCapture() { qInstallMessageHandler(m_previous); }
    TJournalCapture(const TJournalCapture&) = delete;
    TJournalCapture& operator=(const TJournalCapture&) = delete;

    // A function-local static lets the free handler Take reach the list without an instance, so
    // two captures alive at once would share one list.
    static QStringList& Lines()
    {
        static QStringList lines;
        return lines;
    }

private:
    // Messages of every type land here, not only warnings, and none is passed on to the previous
    // handler.
    static void Take(QtMsgType, const QMessageLogContext&, const QString& text) { Lines().append(text); }
    QtMessageHandler m_previous;
};

// Missing parent folders are created first. A failed open becomes a test failure naming the path,
// but the path is still returned and the write is attempted.
inline QString WriteFixture(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

// Accepts any type with Count, Address(i) and Name(i), and keeps index order.
template <class Importer> QList<std::pair<QString, QString>> PairsOf(const Importer& addresses)
{
    QList<std::pair<QString, QString>> pairs;
    for (int i = 0; i < addresses.Count(); ++i)
        pairs.append({addresses.Address(i), addresses.Name(i)});
    return pairs;
}

using TPairs = QList<std::pair<QString, QString>>;
