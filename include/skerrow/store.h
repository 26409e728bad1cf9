#pragma once

#include "skerrow/error.h"
#include "skerrow/scan.h"

#include <string>
#include <string_view>

namespace skerrow {

// The results file, to which every scan that found an address appends one record, and the
// staging file, which holds the last text scanned from the clipboard.
inline constexpr char resultsFileName[] = "EmailsFoundFile.txt";
inline constexpr char stagingFileName[] = "Clipboardtemp.txt";

// The folder the two files go in for a copy of the program whose executable lies in
// `programFolder`: the user's data folder ($XDG_DATA_HOME/skerrow) for an installed copy, or
// for a portable one whose folder the user cannot write; `programFolder` otherwise. The data
// folder is created, for the user alone, when it is the one and is missing. A folder, or a
// link in its place, that another user could have planted is refused, and so is a data folder
// that others may write into, or whose parent others may write into without the sticky bit.
SKERROW_EXPORT Result<std::string> prepareResultsFolder(const std::string &programFolder);

// Appends one record, `addresses` (each with its separator) then CR LF, to the results file in
// `folder`, durably and under an exclusive lock that other copies take too. The file only ever
// grows by whole records: a write that fails part-way is cut back. Links that another user
// made are not followed, and nothing but a regular file of the user's own (or root's, at the
// end of a link) is written: a FIFO, a device or another user's file at the name is refused,
// and no open blocks. A lock that another program holds is waited for in steps that a cancel
// ends, and given up, with nothing written, after 30 seconds in which the file did not change.
// With a `control`, the write begins only if it was not cancelled first, and from then on it
// cannot be. A signal that would end the process (SIGTERM, SIGINT, SIGHUP) while the record is
// written takes effect once it is whole; the process ends then, as it would have. When an
// earlier append was ended before it was done (SIGKILL, a power cut), the part of a record it
// left is cut away first, and the Error returned names the file and says so in its reason,
// even when it holds no failure (ErrorCode::None).
SKERROW_EXPORT Error appendRecord(
    const std::string &folder, std::string_view addresses, Control *control = nullptr);

// Replaces the staging file in `folder` with `text` (encoded as UTF-8) and CR LF, readable by
// the user alone. It is never written through a symbolic link.
SKERROW_EXPORT Error writeStagingFile(const std::string &folder, std::u16string_view text);

} // namespace skerrow
