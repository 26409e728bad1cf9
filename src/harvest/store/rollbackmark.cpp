#include "store/rollbackmark.h"

#include "store/paths.h"
#include "store/privatefile.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>

using platform::errorText;
using platform::FileDescriptor;

namespace {

// What a mark says: the results file, and the length it had before the append.
struct MarkedFile
{
    std::int64_t length = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::string markText(const struct stat &status)
{
    return "length=" + std::to_string(status.st_size)
        + " device=" + std::to_string(std::uint64_t(status.st_dev))
        + " inode=" + std::to_string(std::uint64_t(status.st_ino)) + '\n';
}

// Reads `key` and its number from the front of `text`, and moves past them.
template<typename Number>
bool readField(std::string_view *text, std::string_view key, Number *value)
{
    if (text->substr(0, key.size()) != key)
        return false;
    text->remove_prefix(key.size());
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
    if (error != std::errc() || end == text->data())
        return false;
    text->remove_prefix(std::size_t(end - text->data()));
    return true;
}

// The mark's text read back; false for a text that is not a whole mark. A mark is synced before
// the append begins, so a mark cut short by a power cut tells of an append that never began.
bool parseMark(std::string_view text, MarkedFile *marked)
{
    return readField(&text, "length=", &marked->length) && marked->length >= 0
        && readField(&text, " device=", &marked->device)
        && readField(&text, " inode=", &marked->inode) && text == "\n";
}

} // namespace

RollbackMark::RollbackMark(const StoreLocation &folder, const std::string &resultsName)
    : m_folderPath(folder.path())
    , m_name(resultsName + ".rollback")
{
    // A held folder is opened again through its handle, so that the mark lies where the results
    // file does even when the folder's path now leads elsewhere; a path alone is opened as it
    // stands.
    const bool held = folder.handle() >= 0;
    const int base = held ? folder.handle() : AT_FDCWD;
    const std::string name = held ? std::string(".") : folder.path();
    // Syncing the folder makes the mark's name durable, not just its bytes; that needs the
    // folder opened for reading. One the user may only pass through still holds marks.
    int error = platform::openAt(
        base, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0, &m_folder);
    m_folderSyncs = error == 0;
    if (error == EACCES)
        error = platform::openAt(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &m_folder);
    if (error != 0)
        m_folderError = errorText(error);
}

std::string RollbackMark::path() const
{
    return filePathIn(m_folderPath, m_name);
}

std::string RollbackMark::undoLeftMark(int resultsFile, struct stat *status, std::string *undone)
{
    if (!m_folderError.empty())
        return m_folderError;
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    FileDescriptor mark;
    const int openError = platform::openAt(m_folder.get(), m_name,
        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0, &mark);
    if (openError == ENOENT)
        return {};
    // Anybody who can write the folder can put something at the mark's name; what the user
    // did not make could cut away their records, so it is never acted on.
    const std::string untrusted = "The rollback mark " + path() + " cannot be trusted: ";
    if (openError == ELOOP)
        return untrusted + "it is a symbolic link";
    if (openError != 0)
        return "The rollback mark " + path() + " could not be read: " + errorText(openError);
    struct stat markStatus = {};
    if (const int statusError = platform::fileStatus(mark.get(), &markStatus))
        return "The rollback mark " + path() + " could not be read: " + errorText(statusError);
    if (!S_ISREG(markStatus.st_mode))
        return untrusted + "it is not a regular file";
    if (markStatus.st_uid != platform::effectiveUserId())
        return untrusted + "it belongs to another user";

    // A whole mark is one short line; more than fits here is no mark this program wrote.
    char text[128];
    std::size_t size = 0;
    while (size < sizeof text) {
        const std::ptrdiff_t got = platform::readSome(mark.get(), text + size, sizeof text - size);
        if (got < 0)
            return "The rollback mark " + path() + " could not be read: " + errorText(int(-got));
        if (got == 0)
            break;
        size += std::size_t(got);
    }
    MarkedFile marked;
    // A mark of another file (the results file was removed or replaced since) has nothing to
    // cut here, and neither has a file that is no longer than the mark says.
    if (parseMark(std::string_view(text, size), &marked)
        && marked.device == std::uint64_t(status->st_dev)
        && marked.inode == std::uint64_t(status->st_ino) && S_ISREG(status->st_mode)
        && status->st_size > marked.length) {
        if (const int cutError = platform::truncateFile(resultsFile, marked.length))
            return "Part of a record left by an earlier save that did not end could not be "
                   "removed: "
                + errorText(cutError);
        if (std::string error = syncToDisk(resultsFile); !error.empty())
            return error;
        *undone = "Part of a record, left when an earlier save was ended before it was done (bytes "
            + std::to_string(marked.length) + " to " + std::to_string(status->st_size)
            + "), was removed first.";
        status->st_size = marked.length;
    }
    m_isSet = true;
    return clear();
}

std::string RollbackMark::set(const struct stat &status)
{
    if (!m_folderError.empty())
        return m_folderError;
    FileDescriptor mark;
    const int openError = platform::openAt(m_folder.get(), m_name,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR, &mark);
    // A folder the user may not write (or that is full) takes no mark. The record may still
    // go in, through a link the user keeps there to a file elsewhere; it does, as it did before
    // there were marks.
    if (openError == EACCES || openError == EPERM || openError == EROFS || openError == ENOSPC
        || openError == EDQUOT)
        return {};
    if (openError != 0)
        return "The rollback mark " + path() + " could not be made: " + errorText(openError);
    m_isSet = true;
    const std::string text = markText(status);
    const std::string_view pieces[] = { text };
    const int writeError = platform::writePieces(mark.get(), pieces, 1);
    std::string error = writeError != 0 ? errorText(writeError) : syncToDisk(mark.get());
    if (error.empty() && m_folderSyncs)
        error = syncToDisk(m_folder.get());
    if (error.empty())
        return {};
    // No record follows this mark: it goes again.
    const std::string notCleared = clear();
    // A disk with no room for the few bytes of a mark (full, or a file size limit below them)
    // has none for the record either, in all likelihood: the append goes on without a mark, as
    // before there were marks, to be cut back with the reason the user can act on.
    if (notCleared.empty() && (writeError == ENOSPC || writeError == EFBIG || writeError == EDQUOT))
        return {};
    return "The rollback mark " + path() + " could not be written: " + error;
}

std::string RollbackMark::clear()
{
    if (!m_isSet)
        return {};
    if (const int error = platform::removeAt(m_folder.get(), m_name, 0);
        error != 0 && error != ENOENT)
        return "The rollback mark " + path() + " could not be removed: " + errorText(error);
    m_isSet = false;
    return m_folderSyncs ? syncToDisk(m_folder.get()) : std::string();
}
