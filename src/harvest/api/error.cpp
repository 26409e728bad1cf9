#include "api/internals.h"

#include "platform/platform.h"

#include <QString>

#include <array>
#include <cerrno>
#include <cstring>

namespace skerrow {

namespace {

// The errno values whose texts are looked for: every one Linux defines lies below this.
constexpr int errorNumberEnd = 134;

// The system's texts of the error numbers, as platform::errorText() words them, made once.
const std::array<std::string, errorNumberEnd> &errorTexts()
{
    static const std::array<std::string, errorNumberEnd> texts = [] {
        std::array<std::string, errorNumberEnd> made;
        for (int number = 1; number < errorNumberEnd; ++number)
            made[std::size_t(number)] = platform::errorText(number);
        return made;
    }();
    return texts;
}

} // namespace

// The core reports a failure of the system by the system's text for it, taken from errno at the
// moment it failed. The number is found again from that text: each errno value has a text of
// its own (the aliases, such as EWOULDBLOCK for EAGAIN, are the same number), and any other
// reason, the core's own words, matches none.
Error failure(ErrorCode code, std::string path, const QString &reason)
{
    Error error { code, std::move(path), reason.toStdString() };
    const std::array<std::string, errorNumberEnd> &texts = errorTexts();
    for (int number = 1; number < errorNumberEnd; ++number) {
        if (texts[std::size_t(number)] == error.reason) {
            error.errorNumber = number;
            break;
        }
    }
    return error;
}

Error scanFailure(const std::string &path, const QString &reason, Control *control)
{
    if (control && control->isCancelled())
        return { ErrorCode::Cancelled, path, std::strerror(ECANCELED), ECANCELED };
    if (reason.isEmpty())
        return {};
    return failure(ErrorCode::ReadFailed, path, reason);
}

} // namespace skerrow
