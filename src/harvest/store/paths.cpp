/*
 * Joins, splits and normalises paths as plain text. Empty input is replaced or returned early, so
 * front() and back() are never called on an empty string.
 */
#include "store/paths.h"

#include <vector>

std::string filePathIn(const std::string &folder, const std::string &name)
{
    std::string path = folder.empty() ? std::string(".") : folder;
    // One trailing '/' is dropped, then one is put back: "/" and "a//" keep theirs as they are.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.back() != '/')
        path += '/';
    return path + name;
}

std::string parentFolderOf(const std::string &path)
{
    if (path.empty())
        return {};
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at 0 is the root itself, which substr(0, 0) would lose: "/a" gives "/".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string cleanPath(const std::string &path)
{
    if (path.empty())
        return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string> names;
    for (std::string::size_type begin = 0; begin <= path.size();) {
        std::string::size_type end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(begin, end - begin);
        if (name == "..") {
            // A ".." that was kept is no name to cancel: "../../a" keeps both, while "a/../../b"
            // becomes "../b".
            if (!names.empty() && names.back() != "..")
                names.pop_back();
            else
                names.push_back(name);
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        begin = end + 1;
    }
    std::string cleaned = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            cleaned += '/';
        cleaned += names[i];
    }
    // Only a relative path can come out empty, as "a/.." does; an absolute one already has its
    // "/".
    if (cleaned.empty())
        cleaned = ".";
    return cleaned;
}
