// What the main window's entry actions do to the data, apart from the window: removing log entries into the
// user's selection, finding the kept message of an entry, and choosing the account that sends a control code
// by hand.
#pragma once

#include <QString>

#include <vector>

class TDeletedMailLog;
class TMailItem;
class TMailItemList;
class TQuarantine;
class TPendingRemovals;

// Removes each entry whose log record exists: the record leaves the log and the entry moves from the list
// into the selection. Each entry takes the first equal record still in the log, as a look-up with FindEntry
// after every removal would; an entry without a record stays. Returns the number of entries removed.
// One pass over the log and one sort of the list's view, so a thousand entries of a large log cost little
// more than one.
// The kept messages of the removed records leave the quarantine too (when one is given).
int DeleteEntries(TMailItemList& list, TDeletedMailLog& log, TPendingRemovals& selection,
                  const std::vector<const TMailItem*>& entries, TQuarantine* quarantine = nullptr);
// Removes the kept messages of every record of the log (before "Delete list" clears it).
void RemoveKeptMessages(const TDeletedMailLog& log, TQuarantine& quarantine);

// The path of the entry's kept message; empty when its log record names none or the file is gone.
QString KeptMessagePath(const TDeletedMailLog& log, const TQuarantine& quarantine, const TMailItem& entry);
// Whether any of the entries has a kept message (stops at the first one found).
bool AnyKeptMessage(const TDeletedMailLog& log, const TQuarantine& quarantine,
                    const std::vector<const TMailItem*>& entries);
// Whether the entry's message was deleted without being kept because it was larger than the folder may be.
bool NotKeptForSize(const TDeletedMailLog& log, const TMailItem& entry);
