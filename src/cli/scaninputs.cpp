#include "scaninputs.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

ScanInput unreadable(const QByteArray &path, int error)
{
    return { ScanInput::Kind::Unreadable, path, path, qt_error_string(error) };
}

QByteArray childPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The names in `folder` but . and .., in byte order, so that the walk is the same on every run
// and in every locale. False, with errno set, when the folder cannot be listed.
bool namesIn(const QByteArray &folder, QList<QByteArray> &names)
{
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return false;
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    std::sort(names.begin(), names.end());
    return error == 0;
}

// Each folder is listed and closed before its subfolders are walked, so that the walk holds
// one listing open at a time however deep the tree is.
void walk(const QByteArray &folder, QList<ScanInput> &inputs)
{
    QList<QByteArray> names;
    if (!namesIn(folder, names)) {
        inputs.append(unreadable(folder, errno));
        return;
    }
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray path = childPath(folder, name);
        struct stat status = {};
        if (::lstat(path.constData(), &status) != 0)
            inputs.append(unreadable(path, errno));
        else if (S_ISDIR(status.st_mode))
            walk(path, inputs);
        else if (S_ISREG(status.st_mode))
            inputs.append({ ScanInput::Kind::File, path, path, {} });
        // Links are not followed inside a walk; FIFOs, sockets and devices are no text files.
    }
}

} // namespace

QList<ScanInput> scanInputsOf(const QStringList &files, Recursion recursion)
{
    QList<ScanInput> inputs;
    for (const QString &file : files) {
        if (file == QLatin1String("-")) {
            inputs.append(
                { ScanInput::Kind::StandardInput, {}, QByteArrayLiteral("(standard input)"), {} });
            continue;
        }
        const QByteArray path = QFile::encodeName(file);
        struct stat status = {};
        // Links named on the command line are followed.
        if (recursion == Recursion::WalkFolders && !path.isEmpty()
            && ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            walk(path, inputs);
        else
            inputs.append({ ScanInput::Kind::File, path, path, {} });
    }
    return inputs;
}
