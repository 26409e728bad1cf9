#pragma once

#include "skerrow/error.h"
#include "skerrow/settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace skerrow {

// Follows a running scan from another thread and stops it: the scan counts what it reads and
// finds into the control as it goes. Every member may be called from any thread.
class SKERROW_EXPORT Control
{
public:
    Control();
    ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    // Asks the scan to stop: its next read fails, and it ends with ErrorCode::Cancelled.
    // Returns false once the work can no longer be cancelled (appendRecord() has begun to
    // write, and will write the record whole).
    bool cancel();
    bool isCancelled() const;

    // The bytes of input read so far, never more than totalBytes() when that is known.
    std::int64_t bytesRead() const;
    // The size of the input, or -1 while it is not known (a pipe, say).
    std::int64_t totalBytes() const;
    // The addresses found so far.
    std::int64_t addressesFound() const;

    struct State;
    State &state() { return *m_state; }

private:
    const std::unique_ptr<State> m_state;
};

// Receives what a scan finds. A scan hands the addresses over in input order, on the calling
// thread, even when it reads a large file on several threads. Use one of the three below.
class SKERROW_EXPORT Sink
{
public:
    virtual ~Sink();
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    // The number of addresses received so far, duplicates included.
    std::int64_t count() const;

    struct Internal;
    Internal &internal() { return *m_internal; }

protected:
    explicit Sink(std::unique_ptr<Internal> internal);

private:
    const std::unique_ptr<Internal> m_internal;
};

// Calls a function with each address, alone (no separator), encoded as UTF-8.
class SKERROW_EXPORT AddressCallbackSink final : public Sink
{
public:
    using Callback = std::function<void(std::string_view address)>;
    explicit AddressCallbackSink(Callback callback);
};

// Counts the addresses and keeps nothing else.
class SKERROW_EXPORT CountSink final : public Sink
{
public:
    CountSink();
};

// Writes the record as skerrow-scan writes it: each address followed by its separator, then
// CR LF; nothing at all when no address was found. finish() ends the record.
class SKERROW_EXPORT RecordSink final : public Sink
{
public:
    // When the bytes reach a descriptor.
    enum class Flush {
        AtFinish, // all at once by finish(): a scan that fails part-way writes nothing
        WhenFull, // through a buffer of 64 KiB, in bounded memory whatever the record's size
        EveryLine, // also after each input line that gave an address, for a reader that waits
    };
    enum class Layout {
        Record, // the addresses with their separators, then CR LF
        AddressLines, // the addresses alone, as written with AddressEnd::LineFeed: no CR LF
        // The addresses with their separators and without the record's CR LF: a part of a
        // record that is joined from several (parts.h)
        PartOfRecord,
    };

    // Writes to `fileDescriptor`, which stays the caller's and is not closed.
    explicit RecordSink(
        int fileDescriptor, Flush flush = Flush::WhenFull, Layout layout = Layout::Record);
    // Collects the record into `out`, which must outlive the sink: what `out` held is replaced,
    // the addresses are appended as each line ends, and finish() adds the record's end.
    explicit RecordSink(std::string &out, Layout layout = Layout::Record);
    // Hands the record's bytes to `append` as each input line ends, and the record's end from
    // finish(), on the thread that called the scan: for a caller that keeps the record in memory
    // of its own. `append` returns false when it has no room for them; the scan then fails as
    // it does when memory runs out (ErrorCode::ReadFailed, ENOMEM), and so does finish()
    // (ErrorCode::WriteFailed).
    using Append = std::function<bool(std::string_view bytes)>;
    explicit RecordSink(Append append, Layout layout = Layout::Record);

    // Writes what is held and the record's end. After a failed scan, this still ends the part
    // written so far (Flush::WhenFull, Flush::EveryLine) so that what follows starts a line.
    Error finish();
};

// The scans. Each runs the rules over every line of its input with fresh working values and
// hands the addresses to `sink`; with a `control`, it counts into the control and stops once
// the control is cancelled. They return the failure, or an Error that converts to false.

// `bytes` as the content of a text file: UTF-8 (invalid bytes become U+FFFD), a byte-order
// mark at its first byte dropped; after a UTF-16 mark (FF FE or FE FF), UTF-16 in that byte
// order, which gives the addresses of the same text in UTF-8. So do scanFile() and
// scanDescriptor(). The bytes are read where they lie. From 8 MiB on they are scanned in parts
// on every processor, and the sink receives exactly what one thread would give it; what the
// parts after the first find is held until their turn.
SKERROW_EXPORT Error scanBytes(
    std::string_view bytes, const Settings &settings, Sink &sink, Control *control = nullptr);
// 16-bit text (a window toolkit's string) as the clipboard's text is scanned: a U+FEFF at its
// start is an ordinary character.
SKERROW_EXPORT Error scanText(
    std::u16string_view text, const Settings &settings, Sink &sink, Control *control = nullptr);
// The regular file at `path` (or a link to one); anything else is refused before a byte is
// read, so that a FIFO never blocks the caller. A large file is scanned in chunks on every
// processor, in bounded memory, and the sink receives exactly what one thread would give it.
SKERROW_EXPORT Error scanFile(
    const std::string &path, const Settings &settings, Sink &sink, Control *control = nullptr);
// An open descriptor from its position to its end (a pipe, standard input, a socket); it stays
// the caller's. Each read returns what is there, so the addresses of a line a slow writer has
// finished reach the sink without waiting for more.
SKERROW_EXPORT Error scanDescriptor(
    int fileDescriptor, const Settings &settings, Sink &sink, Control *control = nullptr);

} // namespace skerrow
