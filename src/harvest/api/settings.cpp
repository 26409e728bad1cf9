#include "api/internals.h"

#include "text/textcodec.h"

namespace skerrow {

namespace {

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
    if (!isWellFormedUtf8(splitText))
        return invalidText("split text");
    if (!isWellFormedUtf8(separator))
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
