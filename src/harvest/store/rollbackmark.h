#pragma once

#include "platform/platform.h"
#include "storagefolder.h"

#include <string>
#include <sys/stat.h>

// The rollback mark of the results file: a record whole or absent, whatever ends the process.
//
// An append cut off by SIGKILL or a power cut leaves part of a record at the end of the results
// file, and the next append would follow it, so that the part passes for a record. Before an
// append, the length the file has is written to a small file beside it, the mark, and synced;
// once the record is synced (or cut back), the mark is removed. A mark found by the next append,
// under the same lock, tells that the last append did not end: the file is cut back to the
// length it names before anything is written.
//
// The mark's name is the results file's with ".rollback" after it ("EmailsFoundFile.txt.
// rollback"): it lies beside the file, in the folder the program writes anyway, sorts next to it
// in a listing, and tells whoever finds it what it belongs to. It holds one line of text,
// "length=L device=D inode=I", so that a mark whose file has since been replaced by another
// (removed by the user, say) cuts nothing. Copies that reach one results file through links
// from different folders keep their marks in their own folders and do not see each other's.
class RollbackMark
{
public:
    // The mark of the results file `resultsName` in `folder`, not yet looked at.
    RollbackMark(const StoreLocation &folder, const std::string &resultsName);

    // Undoes a mark that an append which did not end left behind: cuts the results file, open
    // for writing in `resultsFile` and locked, back to the length the mark names, syncs it and
    // removes the mark. `status` is the file's status, and is updated when the file is cut. On
    // success returns an empty string, with `undone` saying what was cut away, if anything
    // (UTF-8). A mark that cannot be trusted (a link, anything but a regular file, another
    // user's) is refused: the reason is returned, and nothing may be written.
    std::string undoLeftMark(int resultsFile, struct stat *status, std::string *undone);

    // Writes the mark for the results file of `status` and syncs it with its folder, before the
    // append begins. Returns an empty string, or the reason no record may be written. A folder
    // the user may not write takes no mark: the append goes on without one, as it did before
    // there were marks.
    std::string set(const struct stat &status);

    // Removes the mark set, once the record is synced or cut back, and syncs the folder.
    // Returns an empty string, or the reason the mark is left.
    std::string clear();

    // The path of the mark, for messages.
    std::string path() const;

private:
    platform::FileDescriptor m_folder;
    std::string m_folderPath;
    std::string m_name;
    bool m_folderSyncs = false; // the folder was opened for reading, and can be synced
    bool m_isSet = false;
    std::string m_folderError; // why the folder could not be opened
};
