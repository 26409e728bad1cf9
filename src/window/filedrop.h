#pragma once

#include <QString>

class QMimeData;

// What a drag onto the window carries, read as the file to scan.
struct FileDrop
{
    enum class Refusal {
        None, // one regular file on this computer, or a link to one: the file to scan
        NoItem, // neither a file nor an address of one: text, say
        SeveralItems,
        NotLocal, // the address of a file elsewhere (https:, sftp:, ...)
        Missing, // nothing at the path, or a link that leads nowhere
        Folder, // a folder, or a link to one
        NotRegularFile, // a FIFO, a socket or a device, or a link to one
    };

    Refusal refusal = Refusal::NoItem;
    // The path of the one item (its address when it is not local), as dropped: a link is named,
    // not what it leads to. Empty for NoItem and SeveralItems.
    QString item;
};

// Reads what `data` offers, looking at the file it names but opening nothing.
FileDrop readFileDrop(const QMimeData &data);
