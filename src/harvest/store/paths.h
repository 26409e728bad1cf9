#pragma once

// Paths as the system names files: bytes, with '/' between the names. These work on the text
// alone and ask the system nothing, so a path names the same file before and after, links and
// all, except where cleanPath() says otherwise.

#include <string>

// `name` in `folder`: "folder/name", with no second '/' after a folder that ends in one, and
// "./name" for an empty folder.
std::string filePathIn(const std::string &folder, const std::string &name);

// The folder that holds `path`: everything before its last '/', "/" for a name in the root,
// "." for a bare name, and "" for "".
std::string parentFolderOf(const std::string &path);

// `path` without empty names (doubled or trailing '/'), "." names, and ".." names together
// with the name each follows: "/a//b/./c/../d/" becomes "/a/b/d". A ".." with no name before
// it to cancel stays, at the root too ("/../a"), and an empty result is "/" for an absolute
// path and "." for a relative one (but "" for ""). A ".." after a symbolic link is cancelled
// here as well, where the system would go to the folder above the link's target: only a path
// whose names the program made itself is cleaned.
std::string cleanPath(const std::string &path);
