// The `skerrow` Python module: libskerrow's scans for Python, through include/skerrow/ alone.
// Every scan runs with the GIL released, so that several threads scan at once; the library's
// errors become Python's exceptions here, at the edge, and nothing the library is given can end
// the interpreter.

#include <skerrow/skerrow.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;

namespace {

// --- Arguments ------------------------------------------------------------------------------

// The bytes of a str encoded as UTF-8, lone surrogates included as their three bytes each:
// the library then refuses the text, naming it, as it refuses any text that is not UTF-8.
std::string utf8Of(const py::str &text)
{
    const py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    if (!encoded)
        throw py::error_already_set();
    return encoded.cast<std::string>();
}

// The choices of one call, checked as skerrow-scan checks its options.
skerrow::Settings settingsOf(
    const py::str &split, const py::str &separator, bool straightDown, bool whole)
{
    const std::string splitText = utf8Of(split);
    const std::string separatorText = utf8Of(separator);
    // The defaults may be given as they are; another text would be taken and ignored.
    if (whole && splitText != " ")
        throw py::value_error("whole=True finds addresses without cutting lines into tokens, and "
                              "split cannot be given with it");
    if (straightDown && separatorText != "::")
        throw py::value_error(
            "straight_down=True ends each address with CR LF, and separator cannot be given "
            "with it");
    const auto made = skerrow::Settings::fromUtf8(splitText, separatorText,
        straightDown ? skerrow::AddressEnd::LineBreak : skerrow::AddressEnd::Separator,
        whole ? skerrow::AddressForm::Whole : skerrow::AddressForm::Shortened);
    if (!made)
        throw py::value_error(made.error().message());
    return made.value();
}

// A path as the system takes it: bytes, through os.fsencode(), which takes str, bytes and
// os.PathLike and gives back the bytes a str was decoded from.
std::string pathOf(const py::object &path)
{
    // What os.fsencode() does, without a call into Python for every file of a batch.
    py::object named = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!named)
        throw py::error_already_set();
    if (PyUnicode_Check(named.ptr())) {
        named = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(named.ptr()));
        if (!named)
            throw py::error_already_set();
    }
    std::string bytes = named.cast<std::string>();
    // The system would end the name at the first NUL, and open another file.
    if (bytes.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    return bytes;
}

// The bytes of a text argument, read in place for as long as this lives: a str's UTF-8 form,
// which Python keeps with the str, or the buffer of a bytes-like object, which stays locked
// against resizing meanwhile. Made and destroyed with the GIL held.
class TextBytes
{
public:
    explicit TextBytes(const py::object &text)
    {
        if (PyUnicode_Check(text.ptr())) {
            Py_ssize_t size = 0;
            if (const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
                m_owner = text;
                m_bytes = std::string_view(utf8, std::size_t(size));
                return;
            }
            // Lone surrogates: those that stand for bytes (Python's surrogateescape) become
            // those bytes again, any other the three bytes of its invalid UTF-8, which the
            // scan reads as U+FFFD, as it reads any invalid byte.
            PyErr_Clear();
            PyObject *encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
            if (!encoded) {
                PyErr_Clear();
                encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
            }
            if (!encoded)
                throw py::error_already_set();
            m_owner = py::reinterpret_steal<py::object>(encoded);
            m_bytes = std::string_view(
                PyBytes_AS_STRING(encoded), std::size_t(PyBytes_GET_SIZE(encoded)));
            return;
        }
        if (PyObject_GetBuffer(text.ptr(), &m_buffer, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error(std::string("text must be str or a bytes-like object, not '")
                + Py_TYPE(text.ptr())->tp_name + "'");
        }
        m_hasBuffer = true;
        m_bytes
            = std::string_view(static_cast<const char *>(m_buffer.buf), std::size_t(m_buffer.len));
    }
    ~TextBytes()
    {
        if (m_hasBuffer)
            PyBuffer_Release(&m_buffer);
    }
    TextBytes(const TextBytes &) = delete;
    TextBytes &operator=(const TextBytes &) = delete;

    std::string_view bytes() const { return m_bytes; }

private:
    py::object m_owner;
    Py_buffer m_buffer {};
    bool m_hasBuffer = false;
    std::string_view m_bytes;
};

// --- Errors ---------------------------------------------------------------------------------

// Raises the library's failure of a scan of the file `filename` (as the caller named it): an
// OSError with the errno and the file, whose class Python picks by the errno
// (FileNotFoundError, IsADirectoryError); ValueError for settings.
[[noreturn]] void raiseFileError(const skerrow::Error &error, const py::object &filename);

// The OSError of a file that could not be scanned, made and not raised.
py::object fileErrorOf(const skerrow::Error &error, const py::object &filename)
{
    // A refusal of the library's own has no errno, as shutil's SpecialFileError has none.
    const py::object number
        = error.errorNumber ? py::object(py::int_(error.errorNumber)) : py::none();
    return py::reinterpret_borrow<py::object>(PyExc_OSError)(
        number, py::str(error.reason), filename);
}

void raiseFileError(const skerrow::Error &error, const py::object &filename)
{
    if (error.code == skerrow::ErrorCode::InvalidSettings)
        throw py::value_error(error.message());
    const py::object exception = fileErrorOf(error, filename);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// The same for a scan of text in memory, which fails only when memory runs out.
[[noreturn]] void raiseTextError(const skerrow::Error &error)
{
    if (error.errorNumber == ENOMEM)
        throw std::bad_alloc(); // pybind11 raises MemoryError
    throw std::runtime_error(error.message());
}

// --- Scans of paths ----------------------------------------------------------------------------

// An open descriptor, closed when it goes.
class OpenDescriptor
{
public:
    explicit OpenDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~OpenDescriptor() { ::close(m_descriptor); }
    OpenDescriptor(const OpenDescriptor &) = delete;
    OpenDescriptor &operator=(const OpenDescriptor &) = delete;
    int get() const { return m_descriptor; }

private:
    const int m_descriptor;
};

std::string errorText(int errorNumber)
{
    char buffer[256];
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

// Scans the file at `path` as skerrow-scan scans a FILE: a regular file through the library's
// scanFile(), in chunks on every processor when it is large; a FIFO, a device or a socket as a
// stream from its descriptor, which scanFile() refuses so that a window never waits on one. A
// FIFO is opened as any reader opens it, once: the look at the file's type comes before any
// open, since a reader that opened a FIFO and closed it again would let a writer waiting for one
// in, to find its pipe broken. `status` is the file's (stat()), or null when it could not be
// looked at, which scanFile() then reports. Called without the GIL.
skerrow::Error scanPath(const std::string &path, const struct stat *status,
    const skerrow::Settings &settings, skerrow::Sink &sink, skerrow::Control *control)
{
    if (!status || S_ISREG(status->st_mode) || S_ISDIR(status->st_mode))
        return skerrow::scanFile(path, settings, sink, control);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        return { skerrow::ErrorCode::OpenFailed, path, errorText(error), error };
    }
    const OpenDescriptor stream(descriptor);
    skerrow::Error error = skerrow::scanDescriptor(stream.get(), settings, sink, control);
    if (error)
        error.path = path;
    return error;
}

// The file's status, or none when it cannot be looked at.
std::optional<struct stat> statusOf(const std::string &path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status;
}

// --- Sinks ----------------------------------------------------------------------------------

// The str of each address, made once for equal addresses that come close together, and handed
// out again as another reference to it. Real text names the same few people over and over (the
// 2.5 million addresses of the benchmark's changelogs are some 9,000 different ones), and a
// reference costs nothing beside a new str's allocation, decoding and, as memory grows, fresh
// pages from the system. Each slot of a table, picked by the address's hash, keeps the str last
// made for an address of that slot, which another address of the slot then replaces: the table
// stays the size it was made whatever the input, and an input of ever new addresses costs a
// hash and a compare each. Only ASCII strs are kept, so that a str's characters are the bytes
// of its address and are compared as they are. Used with the GIL held.
class AddressStrings
{
public:
    AddressStrings() = default;
    ~AddressStrings() { clear(); }
    AddressStrings(const AddressStrings &) = delete;
    AddressStrings &operator=(const AddressStrings &) = delete;

    // Sizes the table for a scan that has handed over `addresses` so far: small scans keep a
    // small one. The first call decides.
    void reserveFor(std::size_t addresses)
    {
        if (!m_slots.empty())
            return;
        std::size_t slots = leastSlots;
        while (slots < mostSlots && slots < 4 * addresses)
            slots *= 2;
        m_slots.assign(slots, Slot());
    }

    // A new reference to the str of `address` (UTF-8), or null with Python's error set.
    PyObject *strOf(std::string_view address)
    {
        const std::uint64_t hash = hashOf(address);
        Slot &slot = m_slots[hash & (m_slots.size() - 1)];
        PyObject *&kept = slot.text;
        if (slot.hash == hash && kept && std::size_t(PyUnicode_GET_LENGTH(kept)) == address.size()
            && std::memcmp(PyUnicode_DATA(kept), address.data(), address.size()) == 0) {
            Py_INCREF(kept);
            return kept;
        }
        // The library encodes every address as valid UTF-8; surrogateescape keeps a str for
        // any byte whatever.
        PyObject *made
            = PyUnicode_DecodeUTF8(address.data(), Py_ssize_t(address.size()), "surrogateescape");
        if (made && PyUnicode_IS_ASCII(made)) {
            Py_INCREF(made);
            Py_XSETREF(kept, made);
            slot.hash = hash;
        }
        return made;
    }

    // Lets go of the strs kept; with the GIL.
    void clear()
    {
        for (Slot &slot : m_slots)
            Py_CLEAR(slot.text);
        m_slots.clear();
    }

private:
    // A hash of an address's length and of its first and last eight bytes (which overlap in a
    // short one), where addresses differ most, in a few instructions: an input of ever new
    // addresses pays it for each, and two addresses of one hash only take each other's slot.
    // A multiply by an odd constant carries every bit of a word up into the product's high
    // half; the folded words are multiplied once more, and the high half is the hash.
    static std::uint64_t hashOf(std::string_view address)
    {
        const std::size_t size = address.size();
        const std::size_t word = std::min<std::size_t>(size, 8);
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::memcpy(&head, address.data(), word);
        std::memcpy(&tail, address.data() + size - word, word);
        const std::uint64_t folded
            = (head * 0x9E3779B97F4A7C15u) ^ (tail * 0xC2B2AE3D27D4EB4Fu) ^ std::uint64_t(size);
        return ((folded ^ (folded >> 29)) * 0xBF58476D1CE4E5B9u) >> 32;
    }

    static constexpr std::size_t leastSlots = 64;
    // 16 KiB of slots, which stay in the processor's nearest caches, hold the recurring
    // addresses of real text: 96 of 100 of the changelogs' addresses are found in them. A larger
    // table finds more of an input of many different addresses, but each look then waits for
    // memory, which costs more than making the str.
    static constexpr std::size_t mostSlots = 1024;

    struct Slot
    {
        std::uint64_t hash = 0; // of the kept str's address, looked at before the str itself
        PyObject *text = nullptr; // a reference of the table's own, or null
    };
    std::vector<Slot> m_slots;
};

// Collects the addresses a scan hands over into a Python list of str, a batch at a time: the
// scan runs without the GIL, which is taken back for each batch only. Made, read and destroyed
// with the GIL held; take() is called without it, on the thread that called the scan.
class AddressList
{
public:
    explicit AddressList(skerrow::Control &control)
        : m_control(control)
    {
    }

    void take(std::string_view address)
    {
        if (m_failure)
            return;
        m_bytes.append(address);
        m_ends.push_back(m_bytes.size());
        if (m_bytes.size() >= batchBytes)
            flush();
    }

    // Turns the batch into strings: the GIL is taken for it.
    void flush()
    {
        if (!m_failure && !m_ends.empty()) {
            py::gil_scoped_acquire gil;
            try {
                appendBatch();
            } catch (py::error_already_set &error) {
                // MemoryError, most likely: the scan is stopped, and the error raised after it.
                m_failure.emplace(std::move(error));
                m_control.cancel();
            }
        }
        m_bytes.clear();
        m_ends.clear();
    }

    // The list, once the scan has ended; raises what stopped it, if anything did.
    py::list result()
    {
        m_strings.clear();
        if (m_failure) {
            m_failure->restore();
            throw py::error_already_set();
        }
        return std::move(m_list);
    }

private:
    static constexpr std::size_t batchBytes = 256 * 1024;

    void appendBatch()
    {
        m_strings.reserveFor(m_ends.size());
        std::size_t start = 0;
        for (const std::size_t end : m_ends) {
            const py::object address = py::reinterpret_steal<py::object>(
                m_strings.strOf(std::string_view(m_bytes).substr(start, end - start)));
            if (!address || PyList_Append(m_list.ptr(), address.ptr()) != 0)
                throw py::error_already_set();
            start = end;
        }
    }

    skerrow::Control &m_control;
    py::list m_list;
    AddressStrings m_strings;
    std::string m_bytes;
    std::vector<std::size_t> m_ends;
    std::optional<py::error_already_set> m_failure;
};

// --- Records ----------------------------------------------------------------------------------

// A record written straight into the bytes object that Python is given, with no copy at its
// end: a record of hundreds of MiB would otherwise be written into memory of its own and then
// copied, and on a virtual machine the system's clearing of each fresh page of both costs more
// than the scan that fills them. The object is made with room for a record of the input's size,
// which few records pass, and is cut to the record's length at the end; memory this large is
// taken from the system as it is first written, so room never written costs nothing. It comes
// in the system's ordinary pages: huge pages, asked for with madvise(), made large records
// slower and their cost uneven on a virtual machine, whose host backs a huge page as it is
// first cleared (bench/HISTORY.md has the pairs). A record that outgrows the room grows the
// object, with the GIL, which a scan otherwise runs without.
class BytesRecord
{
public:
    // Made with the GIL held. `inputSize` is 0 when the input's size is not known.
    explicit BytesRecord(std::int64_t inputSize)
    {
        constexpr std::int64_t leastRoom = 64 * 1024;
        constexpr std::int64_t mostRoom = std::int64_t(4) << 30;
        m_room = std::size_t(std::clamp(inputSize, leastRoom, mostRoom));
        m_bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(m_room));
        if (!m_bytes) {
            // No room of that size: start small, and grow as any string does.
            PyErr_Clear();
            m_room = std::size_t(leastRoom);
            m_bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(m_room));
            if (!m_bytes)
                throw py::error_already_set();
        }
    }
    ~BytesRecord() { Py_XDECREF(m_bytes); } // with the GIL, as every caller holds it by then
    BytesRecord(const BytesRecord &) = delete;
    BytesRecord &operator=(const BytesRecord &) = delete;

    // Called by the scan, without the GIL. False when the object could not grow.
    bool append(std::string_view bytes)
    {
        if (bytes.size() > m_room - m_length && !grow(bytes.size()))
            return false;
        std::memcpy(PyBytes_AS_STRING(m_bytes) + m_length, bytes.data(), bytes.size());
        m_length += bytes.size();
        return true;
    }

    // The record, cut to its length; with the GIL held.
    py::bytes take()
    {
        if (_PyBytes_Resize(&m_bytes, Py_ssize_t(m_length)) != 0)
            throw py::error_already_set(); // m_bytes is gone: nothing is left to free
        return py::reinterpret_steal<py::bytes>(std::exchange(m_bytes, nullptr));
    }

private:
    bool grow(std::size_t needed)
    {
        py::gil_scoped_acquire held;
        const std::size_t room = std::max(m_room + m_room / 2, m_length + needed);
        if (_PyBytes_Resize(&m_bytes, Py_ssize_t(room)) != 0) {
            PyErr_Clear(); // the scan fails for lack of memory, and says so
            return false;
        }
        m_room = room;
        return true;
    }

    PyObject *m_bytes = nullptr;
    std::size_t m_room = 0;
    std::size_t m_length = 0;
};

// --- Scans of text and of files ---------------------------------------------------------------

// Where the input comes from: text in memory, or a file by its path.
class Input
{
public:
    static Input text(const py::object &text) { return Input(text, nullptr); }
    static Input file(const py::object &path) { return Input(path, &path); }

    // The size of the text, or of the file when it is a regular file; 0 when not known.
    std::int64_t size() const
    {
        if (m_text)
            return std::int64_t(m_text->bytes().size());
        return m_status && S_ISREG(m_status->st_mode) ? m_status->st_size : 0;
    }

    // Runs the scan into `sink`, without the GIL, and raises its failure.
    void scan(const skerrow::Settings &settings, skerrow::Sink &sink, skerrow::Control *control)
    {
        skerrow::Error error;
        {
            py::gil_scoped_release released;
            error = m_text
                ? skerrow::scanBytes(m_text->bytes(), settings, sink, control)
                : scanPath(m_path, m_status ? &*m_status : nullptr, settings, sink, control);
        }
        if (!error || error.code == skerrow::ErrorCode::Cancelled)
            return; // a cancel is ours, and its reason is raised by whoever cancelled
        if (m_text)
            raiseTextError(error);
        raiseFileError(error, m_filename);
    }

private:
    Input(const py::object &argument, const py::object *path)
    {
        if (path) {
            m_path = pathOf(*path);
            m_filename = *path;
            m_status = statusOf(m_path);
        } else {
            m_text.emplace(argument);
        }
    }

    std::optional<TextBytes> m_text;
    std::string m_path;
    py::object m_filename;
    std::optional<struct stat> m_status; // the file's, looked at once
};

py::list addressesOf(Input input, const skerrow::Settings &settings)
{
    skerrow::Control control;
    AddressList list(control);
    skerrow::AddressCallbackSink sink([&list](std::string_view address) { list.take(address); });
    input.scan(settings, sink, &control);
    {
        py::gil_scoped_release released;
        list.flush();
    }
    return list.result();
}

std::int64_t countOf(Input input, const skerrow::Settings &settings)
{
    skerrow::CountSink sink;
    input.scan(settings, sink, nullptr);
    return sink.count();
}

py::bytes recordOf(Input input, const skerrow::Settings &settings)
{
    BytesRecord record(input.size());
    skerrow::RecordSink sink([&record](std::string_view bytes) { return record.append(bytes); });
    input.scan(settings, sink, nullptr);
    if (const skerrow::Error error = sink.finish())
        raiseTextError(error);
    return record.take();
}

// --- Many files at once ------------------------------------------------------------------------

// What a scan of files or of a part gives back: the record, or the count alone.
enum class Output { Record, Count };

// Scans the regular files at `paths` one after another, with the GIL released for them all: a
// file of a folder of small ones costs the system calls that open, read and close it, and a
// call from Python for each file would cost as much again. Each is opened as scanFile() opens
// it, without waiting, and looked at through its descriptor: a FIFO, a device or a socket,
// which a walk does not take either, is refused before a byte is read, so that a list never
// waits on one, and no look at a file's type comes before its open. A file that cannot be
// scanned has its OSError in its place in the list, made and not raised, so that the files
// after it are still scanned, as skerrow-scan goes on after a file it cannot read. The records
// are gathered in one buffer and made into bytes objects at the end, when the GIL is held
// again: a copy, which for small records costs less than taking the GIL for each.
py::list resultsOf(const py::iterable &paths, const skerrow::Settings &settings, Output output)
{
    struct File
    {
        std::string path;
        py::object filename; // as the caller named it, for its OSError
        std::size_t recordEnd = 0; // in `records`, where the file's record ends
        std::int64_t count = 0;
        skerrow::Error error;
    };
    std::vector<File> files;
    for (const py::handle path : paths) {
        const auto named = py::reinterpret_borrow<py::object>(path);
        files.push_back({ pathOf(named), named, 0, 0, {} });
    }
    std::string records;
    {
        py::gil_scoped_release released;
        const auto keep = [&records](std::string_view bytes) {
            try {
                records.append(bytes);
                return true;
            } catch (const std::bad_alloc &) {
                return false; // the scan of this file fails for want of memory
            }
        };
        for (File &file : files) {
            const std::size_t start = records.size();
            if (output == Output::Record) {
                skerrow::RecordSink sink(keep);
                file.error = skerrow::scanFile(file.path, settings, sink);
                const skerrow::Error ended = sink.finish();
                if (!file.error)
                    file.error = ended;
                file.count = sink.count();
            } else {
                skerrow::CountSink sink;
                file.error = skerrow::scanFile(file.path, settings, sink);
                file.count = sink.count();
            }
            if (file.error)
                records.resize(start);
            file.recordEnd = records.size();
        }
    }
    py::list results(files.size());
    std::size_t start = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const File &file = files[index];
        if (file.error)
            results[index] = fileErrorOf(file.error, file.filename);
        else if (output == Output::Record)
            results[index] = py::bytes(records.data() + start, file.recordEnd - start);
        else
            results[index] = py::int_(file.count);
        start = file.recordEnd;
    }
    return results;
}

// --- Addresses one by one
// -----------------------------------------------------------------------

// The addresses of a file, handed out one at a time as Python asks for them. A thread of the
// iterator's own scans the file (in chunks on every processor when it is large) and hands the
// addresses over in batches through a queue of a few batches: when the queue is full the scan
// waits, so memory stays bounded however large the file and however slow the reader. The scan
// never takes the GIL. Closing the iterator, or dropping it, cancels the scan and waits for its
// thread.
class FileAddresses
{
public:
    FileAddresses(std::string path, skerrow::Settings settings, py::object filename)
        : m_filename(std::move(filename))
    {
        m_scanner = std::thread([this, path = std::move(path), settings = std::move(settings)] {
            produce(path, settings);
        });
    }
    ~FileAddresses() { stop(); }
    FileAddresses(const FileAddresses &) = delete;
    FileAddresses &operator=(const FileAddresses &) = delete;

    py::str next()
    {
        if (m_closed)
            throw py::stop_iteration();
        if (m_taking)
            throw py::value_error("the addresses are already being taken by another thread");
        if (m_next == m_batch.ends.size()) {
            m_taking = true;
            const bool got = waitForBatch();
            m_taking = false;
            if (!got)
                finish();
            m_strings.reserveFor(m_batch.ends.size());
        }
        const std::size_t start = m_next == 0 ? 0 : m_batch.ends[m_next - 1];
        const std::size_t end = m_batch.ends[m_next++];
        PyObject *address
            = m_strings.strOf(std::string_view(m_batch.bytes).substr(start, end - start));
        if (!address)
            throw py::error_already_set();
        return py::reinterpret_steal<py::str>(address);
    }

    // Ends the iteration: what was scanned ahead is dropped.
    void close()
    {
        m_closed = true;
        m_strings.clear();
        m_batch = Batch();
        m_next = 0;
        py::gil_scoped_release released;
        stop();
    }

private:
    struct Batch
    {
        std::string bytes;
        std::vector<std::size_t> ends;
    };
    static constexpr std::size_t batchBytes = 64 * 1024;
    static constexpr std::size_t batchesHeld = 4;

    // The scanning thread.
    void produce(const std::string &path, const skerrow::Settings &settings)
    {
        Batch filling;
        skerrow::AddressCallbackSink sink([this, &filling](std::string_view address) {
            filling.bytes.append(address);
            filling.ends.push_back(filling.bytes.size());
            if (filling.bytes.size() >= batchBytes)
                handOver(filling);
        });
        const std::optional<struct stat> status = statusOf(path);
        skerrow::Error error
            = scanPath(path, status ? &*status : nullptr, settings, sink, &m_control);
        if (!error)
            handOver(filling);
        std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        m_scanned = true;
        m_changed.notify_all();
    }

    // On the scanning thread: queues the batch, waiting while the queue is full.
    void handOver(Batch &batch)
    {
        if (batch.ends.empty())
            return;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready.size() < batchesHeld || m_stopping; });
        if (!m_stopping)
            m_ready.push_back(std::move(batch));
        m_changed.notify_all();
        batch = Batch();
    }

    // Takes the next batch into m_batch, waiting for it without the GIL; false once the scan
    // has ended and every batch has been taken.
    bool waitForBatch()
    {
        py::gil_scoped_release released;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_scanned; });
        if (m_ready.empty())
            return false;
        m_batch = std::move(m_ready.front());
        m_ready.pop_front();
        m_next = 0;
        m_changed.notify_all();
        return true;
    }

    // The end of the addresses: the scan's failure, raised once, then StopIteration.
    [[noreturn]] void finish()
    {
        std::optional<skerrow::Error> error;
        {
            std::lock_guard lock(m_mutex);
            if (m_error)
                error = std::exchange(m_error, skerrow::Error());
        }
        if (error && error->code != skerrow::ErrorCode::Cancelled)
            raiseFileError(*error, m_filename);
        throw py::stop_iteration();
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        m_control.cancel();
        if (m_scanner.joinable())
            m_scanner.join();
        std::lock_guard lock(m_mutex);
        m_ready.clear();
    }

    const py::object m_filename;
    skerrow::Control m_control;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_ready; // full batches, in file order
    bool m_scanned = false; // the scan has ended: m_error tells how
    bool m_stopping = false; // closed: the scan is cancelled, and its batches dropped
    skerrow::Error m_error;
    // Python's side, under the GIL.
    AddressStrings m_strings;
    Batch m_batch;
    std::size_t m_next = 0;
    bool m_taking = false;
    bool m_closed = false;
    std::thread m_scanner; // last: it starts once everything it uses is made
};

// --- A file in parts
// ------------------------------------------------------------------------------

// What a scan of one part of a file gave (include/skerrow/parts.h).
struct Part
{
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t handedFrom = 0;
    std::int64_t count = 0;
    py::object record = py::none(); // bytes, or None for a count
    py::object carried = py::none(); // bytes, or None when the values at the end are not known
};

Part scanPartOf(const py::object &path, std::int64_t start, std::int64_t stop,
    const py::object &carried, const skerrow::Settings &settings, Output output)
{
    const std::string file = pathOf(path);
    skerrow::CarriedValues values;
    if (!carried.is_none()) {
        if (!PyBytes_Check(carried.ptr()))
            throw py::type_error("carried must be bytes that a part gave, or None");
        auto given = skerrow::CarriedValues::fromBytes(carried.cast<std::string>());
        if (!given)
            throw py::value_error(given.error().message());
        values = std::move(given.value());
    }
    std::optional<BytesRecord> record;
    if (output == Output::Record)
        record.emplace(stop - start);
    skerrow::RecordSink recordSink(
        [&record](std::string_view bytes) { return record->append(bytes); },
        skerrow::RecordSink::Layout::PartOfRecord);
    skerrow::CountSink countSink;
    skerrow::Sink &sink = output == Output::Record ? static_cast<skerrow::Sink &>(recordSink)
                                                   : static_cast<skerrow::Sink &>(countSink);
    std::optional<skerrow::Result<skerrow::PartScan>> scanned;
    {
        py::gil_scoped_release released;
        scanned.emplace(skerrow::scanFilePart(file, start, stop, settings, values, sink));
    }
    if (!*scanned)
        raiseFileError(scanned->error(), path);
    Part part;
    part.begin = scanned->value().begin;
    part.end = scanned->value().end;
    part.handedFrom = scanned->value().handedFrom;
    part.count = sink.count();
    if (output == Output::Record) {
        recordSink.finish();
        part.record = record->take();
    }
    part.carried = values.isKnown() ? py::object(py::bytes(values.toBytes())) : py::none();
    return part;
}

// --- The module ------------------------------------------------------------------------------

constexpr const char *moduleDoc = R"(Pull e-mail addresses out of text, as skerrow-scan does.

Each function scans one input with fresh working values: ``str`` or bytes-like text in memory,
or a file by its path. Every line of the input is cut into tokens at the split text; a token
holding an ``@`` with a ``.`` after it is rebuilt into a shortened address (the user part,
``@``, the first label of the domain, ``.`` and at most three characters of the second label),
or with ``whole=True`` each address is found whole, as it stands in the text. Lines end at CR
LF, CR or LF. Text is read as UTF-8: bytes that are not valid UTF-8 become U+FFFD, and a
byte-order mark at the first byte is dropped.

The keyword arguments are those of every function:

- ``split``: the text that cuts lines into tokens (one space; may be empty or longer);
- ``separator``: the text written after each address in a record (``"::"``);
- ``straight_down``: CR LF after each address in a record, instead of the separator;
- ``whole``: whole addresses instead of the shortened form; ``split`` plays no part then.

Scans release the GIL, so threads scan at once; a file of 8 MiB or more, and text of as much,
is scanned on every processor. Files raise ``OSError`` (with ``errno`` and ``filename``);
settings that cannot be used raise ``ValueError``.
)";

} // namespace

PYBIND11_MODULE(_skerrow, module)
{
    module.doc() = moduleDoc;
    module.attr("__version__") = SKERROW_VERSION;

    // The keyword arguments of every function, each call given its own objects.
#define SKERROW_SETTINGS                                                                           \
    py::kw_only(), py::arg("split") = " ",                                                         \
                   py::arg("separator") = "::", py::arg("straight_down") = false,                  \
                   py::arg("whole") = false

    module.def(
        "scan",
        [](const py::object &text, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return addressesOf(
                Input::text(text), settingsOf(split, separator, straightDown, whole));
        },
        py::arg("text"), SKERROW_SETTINGS,
        R"(The addresses in ``text``, in the order they stand, duplicates included, as a list of
str.

``text`` is a ``str`` or a bytes-like object. A ``str`` is scanned as a file holding its UTF-8
form; lone surrogates that stand for bytes (Python's ``surrogateescape``) become those bytes.)");
    module.def(
        "scan_file",
        [](const py::object &path, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return addressesOf(
                Input::file(path), settingsOf(split, separator, straightDown, whole));
        },
        py::arg("path"), SKERROW_SETTINGS,
        R"(The addresses in the file at ``path`` (str, bytes or os.PathLike), in file order, as a
list of str: one str for each address. ``iter_file`` gives them one at a time.

As ``skerrow-scan`` does, a FIFO, a device or a socket is read as a stream, once a writer
comes; a folder raises ``IsADirectoryError``.)");
    module.def(
        "count",
        [](const py::object &text, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return countOf(Input::text(text), settingsOf(split, separator, straightDown, whole));
        },
        py::arg("text"), SKERROW_SETTINGS,
        R"(The number of addresses in ``text`` (str or bytes-like), as ``skerrow-scan -c`` counts
them.)");
    module.def(
        "count_file",
        [](const py::object &path, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return countOf(Input::file(path), settingsOf(split, separator, straightDown, whole));
        },
        py::arg("path"), SKERROW_SETTINGS,
        R"(The number of addresses in the file at ``path``, as ``skerrow-scan -c`` counts them.)");
    module.def(
        "record",
        [](const py::object &text, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return recordOf(Input::text(text), settingsOf(split, separator, straightDown, whole));
        },
        py::arg("text"), SKERROW_SETTINGS,
        R"(The record of ``text`` (str or bytes-like) as bytes: each address followed by the
separator (or CR LF with ``straight_down``), then CR LF; ``b""`` when there is no address. These
are the bytes ``skerrow-scan`` writes for a file holding the text.)");
    module.def(
        "record_file",
        [](const py::object &path, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return recordOf(Input::file(path), settingsOf(split, separator, straightDown, whole));
        },
        py::arg("path"), SKERROW_SETTINGS,
        R"(The record of the file at ``path`` as bytes: what ``skerrow-scan PATH`` writes.)");

    module.def(
        "record_files",
        [](const py::iterable &paths, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return resultsOf(
                paths, settingsOf(split, separator, straightDown, whole), Output::Record);
        },
        py::arg("paths"), SKERROW_SETTINGS,
        R"(The records of the regular files at ``paths`` (an iterable of str, bytes or
os.PathLike), in their order, as a list: for each file the bytes ``record_file`` gives, or the
``OSError`` it would raise, in its place and not raised, so that the files after it are still
scanned.

The files are scanned one after another with the GIL released for them all: for many small
files, which cost a few system calls each, one call spares a call from Python for each file.
Only regular files (and links to them) are scanned, as a folder's walk takes them: a FIFO, a
device or a socket gives an ``OSError`` before a byte is read, without waiting for a writer,
and a folder ``IsADirectoryError``. ``record_file`` reads those as streams.)");
    module.def(
        "count_files",
        [](const py::iterable &paths, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            return resultsOf(
                paths, settingsOf(split, separator, straightDown, whole), Output::Count);
        },
        py::arg("paths"), SKERROW_SETTINGS,
        R"(The numbers of addresses in the regular files at ``paths``, as ``count_file`` counts
them, in their order: for each file an int, or its ``OSError``, in its place and not raised. As
with ``record_files``, anything but a regular file gives an ``OSError`` without being read.)");

    py::class_<FileAddresses>(module, "FileAddresses",
        R"(The addresses of a file, one at a time, from ``iter_file``. A thread of its own
scans the file a little ahead of the reader, in bounded memory; ``close()``, or leaving a
``with`` block, stops it (a FIFO at its next read). A failure of the file is raised by the
iteration, as ``OSError``.)")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &FileAddresses::next)
        .def("close", &FileAddresses::close, "Stops the scan; the iteration ends.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](FileAddresses &addresses, const py::args &) {
            addresses.close();
            return false;
        });
    module.def(
        "iter_file",
        [](const py::object &path, const py::str &split, const py::str &separator,
            bool straightDown, bool whole) {
            const skerrow::Settings settings = settingsOf(split, separator, straightDown, whole);
            return std::make_unique<FileAddresses>(pathOf(path), settings, path);
        },
        py::arg("path"), SKERROW_SETTINGS,
        R"(The addresses of the file at ``path``, one str at a time, in file order, in bounded
memory whatever the size of the file: a ``FileAddresses`` iterator.)");

    py::class_<Part>(module, "Part",
        R"(What a scan of one part of a file gave (``record_part``, ``count_part``).

``begin`` and ``end``: the part's bytes, from the first line start at or after ``start`` to the
first at or after ``stop`` (lines start at the first byte and after every CR and LF); both are
``stop`` when no line starts in the part. ``handed_from``: the addresses of the lines from here
to ``end`` are in ``record`` (bytes, each address with its separator, without the record's CR
LF; None for a count) and ``count``. ``carried``: the working values at ``end``, as bytes for
the next part, or None when they are not known.)")
        .def_readonly("begin", &Part::begin)
        .def_readonly("end", &Part::end)
        .def_readonly("handed_from", &Part::handedFrom)
        .def_readonly("count", &Part::count)
        .def_readonly("record", &Part::record)
        .def_readonly("carried", &Part::carried)
        .def("__eq__",
            [](const Part &part, const py::object &other) -> py::object {
                if (!py::isinstance<Part>(other))
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                const Part &that = other.cast<const Part &>();
                return py::bool_(part.begin == that.begin && part.end == that.end
                    && part.handedFrom == that.handedFrom && part.count == that.count
                    && part.record.equal(that.record) && part.carried.equal(that.carried));
            })
        .def("__repr__",
            [](const Part &part) {
                return py::str("Part(begin={}, end={}, handed_from={}, count={})")
                    .format(part.begin, part.end, part.handedFrom, part.count);
            })
        .def(py::pickle(
            [](const Part &part) {
                return py::make_tuple(
                    part.begin, part.end, part.handedFrom, part.count, part.record, part.carried);
            },
            [](const py::tuple &state) {
                if (state.size() != 6)
                    throw py::value_error("not the state of a skerrow.Part");
                Part part;
                part.begin = state[0].cast<std::int64_t>();
                part.end = state[1].cast<std::int64_t>();
                part.handedFrom = state[2].cast<std::int64_t>();
                part.count = state[3].cast<std::int64_t>();
                part.record = state[4];
                part.carried = state[5];
                return part;
            }));
    module.def(
        "record_part",
        [](const py::object &path, std::int64_t start, std::int64_t stop, const py::object &carried,
            const py::str &split, const py::str &separator, bool straightDown, bool whole) {
            return scanPartOf(path, start, stop, carried,
                settingsOf(split, separator, straightDown, whole), Output::Record);
        },
        py::arg("path"), py::arg("start"), py::arg("stop"), py::arg("carried") = py::none(),
        SKERROW_SETTINGS,
        R"(Scans the part of the file at ``path`` that holds the lines starting at or after byte
``start`` and before byte ``stop``, and returns a ``Part`` with its record. Parts named by
adjacent offsets hold every line once, so a large file can be scanned in parts anywhere.

``carried`` are the working values the lines before the part leave: None when they are not
known (a part scanned apart), or the ``carried`` of the part before. Shortened addresses can
borrow pieces from earlier lines, so from values not known the first lines of a part give
nothing (their addresses are found again by the join), up to ``handed_from``. Joined in file
order, the parts give the record of one scan::

    carried, record = None, b""
    for part in parts:  # each scanned apart, with carried=None
        if part.handed_from > part.begin:
            record += record_part(path, part.begin, part.handed_from, carried).record
        record += part.record
        carried = part.carried or carried
    record += b"\r\n" if record else b""

A part that begins at byte 0 knows its values: the first part needs no join.)");
    module.def(
        "count_part",
        [](const py::object &path, std::int64_t start, std::int64_t stop, const py::object &carried,
            const py::str &split, const py::str &separator, bool straightDown, bool whole) {
            return scanPartOf(path, start, stop, carried,
                settingsOf(split, separator, straightDown, whole), Output::Count);
        },
        py::arg("path"), py::arg("start"), py::arg("stop"), py::arg("carried") = py::none(),
        SKERROW_SETTINGS,
        R"(As ``record_part``, with the count of the part's addresses alone (``record`` is
None).)");
#undef SKERROW_SETTINGS
}
