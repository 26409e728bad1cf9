#pragma once

#include "platform/platform.h"
#include "storagefolder.h"

#include <string>
#include <string_view>
#include <sys/types.h>

// Writing the program's files in a folder that other users may write as well. A copy of the
// program in a shared folder keeps its files there under fixed, known names, so anybody who can
// write that folder can put a symbolic link at one of those names, leading to a file of whoever
// runs the program next (a shell start-up file, say). In a folder of mode 0777 that is not
// sticky the kernel's own guard on links (fs.protected_symlinks) does not apply. The functions
// below never let such a link turn a write of the program into a write of that file. Hard links
// need no check of their own: Linux lets a user make one only to a file they could write anyway
// (fs.protected_hardlinks, on by default), and the staging file is never written in place.

// Whether the program follows a symbolic link that belongs to `owner`: only the links of the
// user running it, and root's, who could change the file anyway.
bool isTrustedLinkOwner(uid_t owner);

// The reasons given for what another user made in a place the program writes, and for a link
// in the place of a file that is never written through one.
std::string otherUsersLinkReason();
std::string otherUsersEntryReason();
std::string neverThroughLinkReason();
// The reason for anything but a regular file where the program keeps one: a FIFO or a device
// could hold the scan forever, or hand its record to whoever reads at the other end.
std::string notRegularFileReason(mode_t mode);

// Pushes what was written to `descriptor` to the disk, its name too when it is a folder. Files
// that cannot be synced (character devices and the like) have nothing to make durable. Returns
// an empty string, or the reason (UTF-8).
std::string syncToDisk(int descriptor);

// Replaces the file `name` in `folder` with one that holds `bytes` and that only its owner can
// read and write (mode 0600 under any umask). The bytes go into a new file beside it, which is
// then renamed over the name: no file that was there, and no file that a link there leads to,
// is ever opened for writing, and a write that fails leaves the old file as it was. Refused,
// with nothing changed, when the name is a symbolic link (whoever owns it), belongs to another
// user, or is a file the user may not write. Returns an empty string on success, the reason
// otherwise.
std::string replacePrivateFile(
    const StoreLocation &folder, const std::string &name, std::string_view bytes);

// Opens `name` in `folder` for appending (O_APPEND, close-on-exec), creating it with mode 0666
// less the umask when it is missing. A symbolic link at the name, and at every name such a link
// leads to, is followed only when isTrustedLinkOwner() says so. Nothing is opened in a way that
// can block (O_NONBLOCK: a FIFO without a reader fails at once), and what was opened is kept only
// when it is a regular file that belongs to the user, or to root when a link led to it: a file
// that another user made at the name in a folder both may write is theirs to read. Returns the
// open file, or none with the reason in `error`.
platform::FileDescriptor openForAppend(
    const StoreLocation &folder, const std::string &name, std::string *error);
