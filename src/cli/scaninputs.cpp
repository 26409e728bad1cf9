#include "scaninputs.h"

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

namespace {

ScanInput unreadable(const std::string &path, int error)
{
    return { ScanInput::Kind::Unreadable, path, path, platform::errorText(error), nullptr };
}

// A walk of the working folder names its files as grep does, without a leading "./".
std::string childPath(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool matches(const std::string &pattern, const char *name)
{
    return ::fnmatch(pattern.c_str(), name, 0) == 0;
}

// Whether `pattern` matches a name suffix of `path`: the whole of it, or what follows any
// slash in it. A name given on the command line is matched so, as grep matches it.
bool matchesSuffix(const std::string &pattern, const std::string &path)
{
    if (matches(pattern, path.c_str()))
        return true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash + 1 < path.size() && matches(pattern, path.c_str() + slash + 1))
            return true;
    }
    return false;
}

// Whether a file is scanned: the last --include or --exclude that matches decides; when none
// matches, the file is scanned unless the first of them is an --include.
template<typename Match> bool fileIsScanned(const ScannerOptions &options, Match match)
{
    const std::vector<NameFilter> &filters = options.nameFilters;
    for (auto filter = filters.crbegin(); filter != filters.crend(); ++filter) {
        if (match(filter->pattern))
            return filter->include;
    }
    return filters.empty() || !filters.front().include;
}

template<typename Match> bool folderIsExcluded(const ScannerOptions &options, Match match)
{
    return std::any_of(options.excludedFolders.cbegin(), options.excludedFolders.cend(), match);
}

struct Entry
{
    std::string name;
    unsigned char type; // d_type: DT_UNKNOWN where the file system does not tell
};

// What a walk says of an entry that is no longer what the walk found: another user of the
// folder may swap a file or folder for a link, a FIFO or anything else between the listing
// and the open.
const char ChangedKind[] = "no longer a regular file";
const char ChangedFolder[] = "no longer a folder";

struct FolderListingClose
{
    void operator()(DIR *listing) const { ::closedir(listing); }
};

// The entries of the folder `folder` holds but . and .., in byte order of their names, so that
// the walk is the same on every run and in every locale. False, with errno set, when it cannot
// be listed.
bool entriesOf(const platform::FileDescriptor &folder, std::vector<Entry> &entries)
{
    // The listing takes the descriptor it is given for its own: it reads a second one, opened
    // on the same folder, and the handle stays for the opens within it.
    platform::FileDescriptor second(
        ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!second.isOpen())
        return false;
    const std::unique_ptr<DIR, FolderListingClose> listing(::fdopendir(second.get()));
    if (!listing)
        return false;
    second.release();
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const char *name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
            entries.push_back({ std::string(name), entry->d_type });
        errno = 0;
    }
    const int error = errno;
    std::sort(entries.begin(), entries.end(),
        [](const Entry &left, const Entry &right) { return left.name < right.name; });
    errno = error;
    return error == 0;
}

// Opens a folder to walk: `name` in `parent`, or from the working folder when `parent` is
// AT_FDCWD. Inside a walk a link is not followed (`follow` false); a folder named on the command
// line is followed as grep follows it. Empty, with errno set, when it cannot be opened.
FolderHandle openFolder(int parent, const std::string &name, bool follow)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    platform::FileDescriptor folder(::openat(parent, name.c_str(), flags));
    if (!folder.isOpen())
        return nullptr;
    return std::make_shared<const platform::FileDescriptor>(std::move(folder));
}

// Each folder is listed and closed before its subfolders are walked, so that the walk holds
// one listing open at a time however deep the tree is; the handles of the folders above stay
// open, one a level. The type the listing gives saves a look at each entry; only where the
// file system gives none is the entry looked at.
using Take = std::function<bool(ScanInput)>;

// Walks the folder that `folder` holds, whose entries are named `path` + '/' + their name (or
// by their name alone when `path` is empty: the working folder). False once `take` has asked
// for the walk to end.
bool walk(const FolderHandle &folder, const std::string &path, const ScannerOptions &options,
    const Take &take)
{
    std::vector<Entry> entries;
    if (!entriesOf(*folder, entries))
        return take(unreadable(path.empty() ? std::string(".") : path, errno));
    for (const Entry &entry : entries) {
        const std::string entryPath = childPath(path, entry.name);
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat status = {};
            if (::fstatat(folder->get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (!take(unreadable(entryPath, errno)))
                    return false;
                continue;
            }
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        const auto matchesName
            = [&entry](const std::string &pattern) { return matches(pattern, entry.name.c_str()); };
        bool goOn = true;
        if (type == DT_DIR) {
            if (!folderIsExcluded(options, matchesName)) {
                if (const FolderHandle subfolder = openFolder(folder->get(), entry.name, false))
                    goOn = walk(subfolder, entryPath, options, take);
                else if (errno == ELOOP || errno == ENOTDIR)
                    goOn = take(
                        { ScanInput::Kind::Unreadable, {}, entryPath, ChangedFolder, nullptr });
                else
                    goOn = take(unreadable(entryPath, errno));
            }
        } else if (type == DT_REG) {
            if (fileIsScanned(options, matchesName))
                goOn = take({ ScanInput::Kind::WalkedFile, entry.name, entryPath, {}, folder });
        }
        // Links are not followed inside a walk; FIFOs, sockets and devices are no text files.
        if (!goOn)
            return false;
    }
    return true;
}

ScanInput standardInput()
{
    return { ScanInput::Kind::StandardInput, {}, "(standard input)", {}, nullptr };
}

bool isFolder(const std::string &path)
{
    struct stat status = {};
    // Links named on the command line are followed.
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void forEachScanInput(const ScannerOptions &options, const Take &take)
{
    const bool walking = options.recursion == Recursion::WalkFolders;
    if (options.files.empty()) {
        if (walking) {
            if (const FolderHandle folder = openFolder(AT_FDCWD, ".", true))
                walk(folder, {}, options, take);
            else
                take(unreadable(".", errno));
        } else
            take(standardInput());
        return;
    }
    for (const std::string &file : options.files) {
        if (file == "-") {
            if (!take(standardInput()))
                return;
            continue;
        }
        const std::string &path = file;
        const auto matchesPath
            = [&path](const std::string &pattern) { return matchesSuffix(pattern, path); };
        bool goOn = true;
        if (walking && isFolder(path)) {
            if (!folderIsExcluded(options, matchesPath)) {
                if (const FolderHandle folder = openFolder(AT_FDCWD, path, true))
                    goOn = walk(folder, path, options, take);
                else
                    goOn = take(unreadable(path, errno));
            }
        } else if (fileIsScanned(options, matchesPath)) {
            goOn = take({ ScanInput::Kind::File, path, path, {}, nullptr });
        }
        if (!goOn)
            return;
    }
}

std::string openWalkedFile(
    const ScanInput &input, platform::FileDescriptor &file, struct stat &status)
{
    platform::FileDescriptor opened(::openat(input.folder->get(), input.path.c_str(),
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!opened.isOpen())
        return errno == ELOOP ? ChangedKind : platform::errorText(errno);
    struct stat openedStatus = {};
    if (::fstat(opened.get(), &openedStatus) != 0)
        return platform::errorText(errno);
    if (!S_ISREG(openedStatus.st_mode))
        return ChangedKind;
    file = std::move(opened);
    status = openedStatus;
    return {};
}

std::vector<ScanInput> scanInputsOf(const ScannerOptions &options)
{
    std::vector<ScanInput> inputs;
    forEachScanInput(options, [&inputs](ScanInput input) {
        inputs.push_back(std::move(input));
        return true;
    });
    return inputs;
}

bool namesShownByCount(const ScannerOptions &options)
{
    if (options.files.size() > 1)
        return true;
    if (options.recursion != Recursion::WalkFolders)
        return false;
    return options.files.empty()
        || (options.files.front() != "-" && isFolder(options.files.front()));
}
