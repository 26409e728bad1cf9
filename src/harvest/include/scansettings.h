#pragma once

#include <string>

// How each address of a scan ends.
enum class AddressEnd {
    Separator, // the separator text follows each address
    LineBreak, // each address stands on a line of its own: CR LF follows it
    LineFeed, // each address stands on a line of its own ended by LF alone, as filters expect
};

// Which addresses a scan gives.
enum class AddressForm {
    // The program's own rules: each candidate token rebuilt from the working values into the
    // shortened address the window has always written (user part, "@", first label, "." and
    // at most three characters of the second label).
    Shortened,
    // Each address as it stands in the text: the leftmost, non-overlapping runs of bytes
    // that the HTML standard's grammar of a valid e-mail address takes, with a "." in the
    // domain. Nothing carries from one line to the next, and the split text plays no part.
    Whole,
};

// The user's choices for one scan, passed as a whole so that the texts cannot trade places.
// In the core "split text" is always the text lines are cut at and "separator" the text written
// after each address; only the window's caption "Delimiter" names the separator.
// The defaults are the ones the window opens with and the command-line scanner starts from.
struct ScanSettings
{
    // The text that cuts each line into tokens. Empty leaves the trimmed line one token.
    std::u16string splitText = u" ";
    // The text written after each address when addressEnd is Separator; may be empty.
    std::u16string separator = u"::";
    AddressEnd addressEnd = AddressEnd::Separator;
    // The window always scans for the shortened form; skerrow-scan --whole asks for the other.
    AddressForm addressForm = AddressForm::Shortened;

    // The separator as it is written after each address: the separator text, CR LF or LF.
    std::u16string writtenSeparator() const
    {
        switch (addressEnd) {
        case AddressEnd::LineBreak:
            return u"\r\n";
        case AddressEnd::LineFeed:
            return u"\n";
        case AddressEnd::Separator:
            break;
        }
        return separator;
    }
};
