// Mail links, web pages and the connection test.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The product web site (a build setting; empty when there is none).
QString ProductWebSite();

// "mailto:" + address + "?Subject=" + subject, then "&Body=" with the lines joined by CR LF. Subject and body
// are percent-encoded (RFC 6068), so "&", "?", "#" and "%" arrive intact.
QUrl MailtoUrl(const QString& address, const QString& subject, const QStringList& bodyLines);
// Hands the link to the desktop's mail program; a failure is not reported.
void OpenMailto(const QString& address, const QString& subject, const QStringList& bodyLines);
// Opens a web page in the default browser; a failure is not reported.
void OpenWebPage(const QString& address);
// Whether the machine has a connection to the network (the platform layer's answer).
bool IsInternetConnected();
