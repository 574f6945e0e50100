// Help: HTML pages (index.html and topic_<key>.html) opened in the default browser. Topic keys in use: "3_1"
// main window, "2_1".."2_5" the settings pages, "2_2" also the mail account dialog; empty opens the contents.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The folder of the help pages: "help" beside the executable, else the installed share folder.
QString HelpFolder();
// Tests: use this folder instead; empty restores the lookup above.
void SetHelpFolder(const QString& folder);
// The page for a topic key (index.html for an empty key, or one that is not made of letters, digits, "_").
QString HelpPagePath(const QString& topicKey);
// Opens the page; when the page is missing or no browser takes it, shows the fixed error dialog.
void ShowHelp(const QString& topicKey = QString());
// F1 on the window (and its children) opens the topic the function names at that moment, and is consumed.
void InstallHelpKey(QWidget* window, std::function<QString()> topicKey);
