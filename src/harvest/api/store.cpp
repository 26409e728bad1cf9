#include "api/internals.h"

#include "skerrow/store.h"

#include "harvestfiles.h"
#include "storagefolder.h"
#include "store/privatefile.h"
#include "store/resultsstore.h"
#include "text/textcodec.h"

#include <QFile>

namespace skerrow {

static_assert(std::string_view(resultsFileName) == ::resultsFileName);
static_assert(std::string_view(stagingFileName) == ::stagingFileName);

Result<std::string> prepareResultsFolder(const std::string &programFolder)
{
    const StorageFolder folder = prepareStorageFolder(QFile::decodeName(programFolder.c_str()));
    if (folder.failed())
        return failure(ErrorCode::OpenFailed, QFile::encodeName(folder.path).toStdString(),
            folder.errorString);
    return QFile::encodeName(folder.path).toStdString();
}

Error appendRecord(const std::string &folder, std::string_view addresses, Control *control)
{
    const SaveResult result
        = savevariables(QByteArrayView(addresses.data(), qsizetype(addresses.size())),
            QFile::decodeName(folder.c_str()), controlOf(control));
    if (result.saved)
        return {};
    const std::string path = QFile::encodeName(result.path).toStdString();
    if (result.cancelled)
        return { ErrorCode::Cancelled, path, "the scan was cancelled before the write began" };
    return failure(ErrorCode::WriteFailed, path, result.errorString);
}

Error writeStagingFile(const std::string &folder, std::u16string_view text)
{
    QByteArray staged = encodeText(QStringView(text.data(), qsizetype(text.size())));
    staged.append("\r\n", 2);
    const QString folderName = QFile::decodeName(folder.c_str());
    const QString reason = replacePrivateFile(folderName, QLatin1String(::stagingFileName), staged);
    if (reason.isEmpty())
        return {};
    return failure(ErrorCode::WriteFailed, folder + "/" + stagingFileName, reason);
}

} // namespace skerrow
