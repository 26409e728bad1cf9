#pragma once

#include <QString>

// How each address of a scan ends.
enum class AddressEnd {
    Separator, // the separator text follows each address
    LineBreak, // each address stands on a line of its own: CR LF follows it
};

// The user's choices for one scan, passed as a whole so that the texts cannot trade places.
// The defaults are the ones the window opens with and the command-line scanner starts from.
struct ScanSettings
{
    // The text that cuts each line into tokens. Empty leaves the trimmed line one token.
    QString splitText = QStringLiteral(" ");
    // The text written after each address when addressEnd is Separator; may be empty.
    QString separator = QStringLiteral("::");
    AddressEnd addressEnd = AddressEnd::Separator;

    // The separator as it is written after each address: the separator text, or CR LF.
    QString writtenSeparator() const
    {
        return addressEnd == AddressEnd::LineBreak ? QStringLiteral("\r\n") : separator;
    }
};
