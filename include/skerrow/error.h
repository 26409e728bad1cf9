#pragma once

#include <cstdint>
#include <string>
#include <utility>

#if defined(SKERROW_BUILDING_LIBRARY)
#define SKERROW_EXPORT __attribute__((visibility("default")))
#else
#define SKERROW_EXPORT
#endif

namespace skerrow {

// What kind of failure an Error is. Callers branch on the kind; the message is for people.
enum class ErrorCode {
    None, // no failure
    InvalidSettings, // a setting that cannot be used (a text that is not valid UTF-8)
    OpenFailed, // the input (or a results folder) could not be opened or may not be used
    ReadFailed, // the input failed part-way, or a line did not fit in memory
    WriteFailed, // the output or the results file could not be written
    Cancelled, // a Control cancelled the work
};

// A failure as a value: the library never throws across its interface and never ends the
// process on bad input. An Error converts to true when it holds a failure.
struct Error
{
    ErrorCode code = ErrorCode::None;
    // The file the failure concerns, as the system names it (bytes), or empty.
    std::string path;
    // Why, in words (UTF-8), without the path: "No such file or directory".
    std::string reason;
    // The system's error number (errno) behind a failure to open or read an input, such as
    // ENOENT, or ENOMEM when memory ran out, and ECANCELED for a cancelled scan; 0 for a failure
    // the system did not report (a setting refused, a file that is not a regular file) and for
    // the writes of a record and the results store, which give the reason alone.
    int errorNumber = 0;

    explicit operator bool() const { return code != ErrorCode::None; }
    // "path: reason", or the reason alone when no file is concerned.
    std::string message() const { return path.empty() ? reason : path + ": " + reason; }
};

// A value or the Error that kept it from being made.
template<typename Value> class Result
{
public:
    Result(Value value)
        : m_value(std::move(value))
        , m_hasValue(true)
    {
    }
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return m_hasValue; }
    explicit operator bool() const { return m_hasValue; }
    // Only when ok().
    const Value &value() const { return m_value; }
    Value &value() { return m_value; }
    // Only when !ok().
    const Error &error() const { return m_error; }

private:
    Value m_value {};
    Error m_error;
    bool m_hasValue = false;
};

} // namespace skerrow
