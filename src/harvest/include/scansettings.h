#pragma once

#include <QString>

// How each address of a scan ends.
enum class AddressEnd {
    Separator, // the separator text follows each address
    LineBreak, // each address stands on a line of its own: CR LF follows it
    LineFeed, // each address stands on a line of its own ended by LF alone, as filters expect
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

    // The separator as it is written after each address: the separator text, CR LF or LF.
    QString writtenSeparator() const
    {
        switch (addressEnd) {
        case AddressEnd::LineBreak:
            return QStringLiteral("\r\n");
        case AddressEnd::LineFeed:
            return QStringLiteral("\n");
        case AddressEnd::Separator:
            break;
        }
        return separator;
    }
};
