// Thunderbird's SQLite address books: "abook.sqlite" (the personal book) and "history.sqlite" (the collected
// addresses). Each card gives its "PrimaryEmail" and "SecondEmail" with its "DisplayName".
//
// The files are opened read-only as immutable, so no lock is taken and a lock Thunderbird holds does not
// block the read. A file that is locked, corrupt or of another schema contributes what could be read before
// the fault.
#pragma once

#include "platform/Platform.h"

#include <QString>
#include <QStringList>

// The two book files of every profile below the given profile folders.
QStringList ThunderbirdAddressBookFiles(const QStringList& profileFolders);

// Hands every address of the book to `add`, with the card's display name.
void ReadThunderbirdAddressBook(const QString& path, const TAddressPairSink& add);
