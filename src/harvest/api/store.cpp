#include "api/internals.h"

#include "skerrow/store.h"

#include "harvestfiles.h"
#include "storagefolder.h"
#include "store/paths.h"
#include "store/privatefile.h"
#include "store/resultsstore.h"
#include "text/textcodec.h"

namespace skerrow {

static_assert(std::string_view(resultsFileName) == ::resultsFileName);
static_assert(std::string_view(stagingFileName) == ::stagingFileName);

Result<std::string> prepareResultsFolder(const std::string &programFolder)
{
    const StorageFolder folder = prepareStorageFolder(programFolder);
    if (folder.failed())
        return Error { ErrorCode::OpenFailed, folder.path, folder.errorString };
    return folder.path;
}

Error appendRecord(const std::string &folder, std::string_view addresses, Control *control)
{
    const SaveResult result = savevariables(addresses, folder, controlOf(control));
    Error error;
    if (result.cancelled)
        error = { ErrorCode::Cancelled, result.path,
            "the scan was cancelled before the write began" };
    else if (!result.saved)
        error = { ErrorCode::WriteFailed, result.path, result.errorString };
    // The part of a record that an earlier append left, cut away first, is told whatever came
    // of this one: with a record saved, by an Error that holds no failure.
    if (!result.undone.empty()) {
        error.path = result.path;
        error.reason += (error.reason.empty() ? "" : " ") + result.undone;
    }
    return error;
}

Error writeStagingFile(const std::string &folder, std::u16string_view text)
{
    const std::string reason
        = replacePrivateFile(folder, ::stagingFileName, encodeText(text) + "\r\n");
    if (reason.empty())
        return {};
    return { ErrorCode::WriteFailed, filePathIn(folder, ::stagingFileName), reason };
}

} // namespace skerrow
