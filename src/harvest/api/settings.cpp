/*
 * Turns the caller's split text, separator and enum choices into prepared settings, and reads them
 * back. Both ways in end in fromUtf16(): fromUtf8() checks its two texts and passes on the decoded
 * UTF-16, while the default constructor goes there directly and so has no Result to unpack. Enum
 * values are translated to the global namespace's enums on the way in and back on the way out.
 */
#include "api/internals.h"

#include "textconversion.h"

namespace skerrow {

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no sequence cut short, no
// overlong form, no surrogate and nothing above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    // Where char is signed, a byte such as 0xC2 would be negative and fail the range tests below,
    // hence the conversion.
    const auto byteAt = [&text](std::size_t index) { return std::uint8_t(text[index]); };
    for (std::size_t index = 0; index < text.size();) {
        const std::uint8_t lead = byteAt(index);
        std::size_t length = 0;
        // The range allowed for the second byte alone; some leads narrow it. E0 80 80 fails
        // because low is then A0, and ED A0 80, which would be U+D800, because high is 9F.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80; // no overlong forms
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        } else {
            // Reached by 80 to BF, which cannot lead, by C0 and C1, whose forms are all overlong,
            // and by F5 to FF.
            return false;
        }
        // Must come before the reads past the lead: E2 82 at the end of the text leaves 2 bytes
        // where 3 are needed.
        if (text.size() - index < length)
            return false;
        const std::uint8_t second = byteAt(index + 1);
        if (second < low || second > high)
            return false;
        for (std::size_t next = 2; next < length; ++next) {
            if ((byteAt(index + next) & 0xC0) != 0x80)
                return false;
        }
        index += length;
    }
    return true;
}

Error invalidText(const char *which)
{
    return { ErrorCode::InvalidSettings, {}, std::string("the ") + which + " is not valid UTF-8" };
}

} // namespace

Settings::Settings()
    : Settings(fromUtf16(u" ", u"::"))
{
}

Settings::Settings(std::shared_ptr<const Prepared> prepared)
    : m_prepared(std::move(prepared))
{
}

Result<Settings> Settings::fromUtf8(
    std::string_view splitText, std::string_view separator, AddressEnd end, AddressForm form)
{
    // When both texts are malformed, the error names the split text. An empty text passes the
    // check.
    if (!isValidUtf8(splitText))
        return invalidText("split text");
    if (!isValidUtf8(separator))
        return invalidText("separator");
    return fromUtf16(decodeText(splitText), decodeText(separator), end, form);
}

Settings Settings::fromUtf16(
    std::u16string_view splitText, std::u16string_view separator, AddressEnd end, AddressForm form)
{
    auto prepared = std::make_shared<Prepared>();
    prepared->settings.splitText = splitText;
    prepared->settings.separator = separator;
    switch (end) {
    case AddressEnd::Separator:
        prepared->settings.addressEnd = ::AddressEnd::Separator;
        break;
    case AddressEnd::LineBreak:
        prepared->settings.addressEnd = ::AddressEnd::LineBreak;
        break;
    case AddressEnd::LineFeed:
        prepared->settings.addressEnd = ::AddressEnd::LineFeed;
        break;
    }
    prepared->settings.addressForm
        = form == AddressForm::Whole ? ::AddressForm::Whole : ::AddressForm::Shortened;
    return Settings(std::move(prepared));
}

// The view owns no characters, so it must not outlive the prepared settings.
std::u16string_view Settings::splitText() const
{
    return m_prepared->settings.splitText;
}

std::u16string_view Settings::separator() const
{
    return m_prepared->settings.separator;
}

AddressEnd Settings::addressEnd() const
{
    switch (m_prepared->settings.addressEnd) {
    case ::AddressEnd::LineBreak:
        return AddressEnd::LineBreak;
    case ::AddressEnd::LineFeed:
        return AddressEnd::LineFeed;
    case ::AddressEnd::Separator:
        break;
    }
    return AddressEnd::Separator;
}

AddressForm Settings::addressForm() const
{
    return m_prepared->settings.addressForm == ::AddressForm::Whole ? AddressForm::Whole
                                                                    : AddressForm::Shortened;
}

} // namespace skerrow
