// The header block of a message as the POP3 session receives it, turned into the few values the filter works
// with (sender, subject, date), and the address rules the filter, the dialogs and the importers share.
#pragma once

#include "common/DateTime.h"

#include <QString>
#include <QStringList>

// One address with its display name.
struct TAddressItem
{
    QString Address;
    QString Name;

    // "Name <Address>", or the address alone when there is no name or the name is just the address again.
    QString Text() const;
    bool operator==(const TAddressItem&) const = default;
};

// The message object: raw header lines and the fields parsed from them. One object is reused for many
// messages; Clear() resets it before each.
class TMailMessage
{
public:
    QStringList RawHeaders; // one entry per received line of the header block (dot-unstuffed)
    QString Subject;        // decoded
    TAddressItem Sender;    // decoded "From", split into name and address
    TDateTime Date = 0;     // local time; 0 when absent or unreadable

    void Clear();

    // The unfolded value of the first header whose name matches (any case); empty when there is none.
    QString HeaderValue(const QString& name) const;
    // A header of that name is present, also with an empty value.
    bool HasHeader(const QString& name) const;

    // Fills Subject, Sender and Date from RawHeaders. Never raises: bad input gives empty or default values.
    void ParseHeaders();

    // The sender's name, or its address when the name is blank.
    QString DisplayName() const;
};

// The one address validity rule of the program.
bool IsValidAddress(const QString& s);
// The same character and dot rules for a domain alone (an approved domain): at least 4 characters, a "."
// before the last two characters, no ".." and no "." at the end, only letters, digits, "-", "." and "_".
bool IsValidDomain(const QString& s);

// Appends every valid address found in a free-form text (a To or CC value, a line of an address book) to
// `list`, skipping those the list already holds (any case).
void ExtractAddresses(const QString& text, QStringList& list);

// The sender address the filter works with, from the raw (undecoded) "From" value; empty when none is found.
QString SenderAddress(const QString& rawFrom);

// Splits a decoded "From" value into display name and address.
TAddressItem SplitAddress(const QString& decodedFrom);

// Decodes every RFC 2047 encoded word of a header value into Unicode. Malformed words stay as they are.
QString DecodeHeaderValue(const QString& value);

// The first "<id>" of a Message-ID value when it is one that may go back into a header line of ours
// (printable ASCII without blanks, at most 250 characters); empty otherwise.
QString MessageIdToken(const QString& value);

// What the topmost Authentication-Results header (RFC 8601) says about the sender address: true when it
// reports "dmarc=fail", or "spf=fail" without a "dkim=pass" for the sender's domain (or a parent domain of
// it). An empty value says nothing.
bool AuthenticationSaysForged(const QString& authenticationResults, const QString& senderAddress);

// The "Date" header value as local time; 0 for an empty value, a value before 1990 for an unreadable date.
TDateTime ParseMailDate(const QString& value);
