#pragma once

#include "skerrow/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace skerrow {

// How each address found ends in what a scan writes.
enum class AddressEnd {
    Separator, // the separator text follows each address
    LineBreak, // CR LF follows each address: each stands on a line of its own
    LineFeed, // LF follows each address, as line filters expect
};

// Which addresses a scan gives.
enum class AddressForm {
    // Each candidate token rebuilt into the short address: the text before its "@", "@", the
    // first label of the domain, "." and at most three characters of the second label.
    Shortened,
    // Each address as it stands in the text, by the HTML standard's grammar of an e-mail
    // address with a "." in its domain; the split text plays no part.
    Whole,
};

// The choices of one scan, checked when they are made, and shared (cheaply copied) by any
// number of scans on any threads.
class SKERROW_EXPORT Settings
{
public:
    // The defaults: lines cut at one space, "::" after each address, shortened addresses.
    Settings();

    // Settings from UTF-8 texts: the text that cuts each line into tokens (empty leaves the
    // trimmed line one token), and the separator written after each address when `end` is
    // AddressEnd::Separator. Fails with ErrorCode::InvalidSettings, naming the text, when a
    // text is not valid UTF-8.
    static Result<Settings> fromUtf8(std::string_view splitText, std::string_view separator,
        AddressEnd end = AddressEnd::Separator, AddressForm form = AddressForm::Shortened);
    // The same from 16-bit text (a window toolkit's strings), which is taken as it is.
    static Settings fromUtf16(std::u16string_view splitText, std::u16string_view separator,
        AddressEnd end = AddressEnd::Separator, AddressForm form = AddressForm::Shortened);

    std::u16string_view splitText() const;
    std::u16string_view separator() const;
    AddressEnd addressEnd() const;
    AddressForm addressForm() const;

    // The library's own form of the settings, for its scans.
    struct Prepared;
    const Prepared &prepared() const { return *m_prepared; }

private:
    explicit Settings(std::shared_ptr<const Prepared> prepared);

    std::shared_ptr<const Prepared> m_prepared;
};

} // namespace skerrow
