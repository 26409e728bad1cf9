#pragma once

#include "scanneroptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One scan to run, or one entry of a folder walk that could not be read, in output order.
struct ScanInput
{
    enum class Kind {
        StandardInput,
        File, // a FILE operand or a regular file met in a walk
        Unreadable, // a folder entry that could not be listed or looked at: `problem` says why
    };

    Kind kind = Kind::File;
    QByteArray path; // as the system takes it; empty for standard input
    QByteArray shownName; // the name written before records and in complaints
    QString problem;
};

// The scans that the FILE operands stand for, in order. With WalkFolders, an operand that is a
// folder (or a link to one) stands for every regular file beneath it: the entries of each
// folder are taken in byte order of their names, links inside the walk are not followed, and
// FIFOs, sockets and devices inside it are passed over. Without it, a folder stays one input,
// which fails to be scanned as a folder does.
QList<ScanInput> scanInputsOf(const QStringList &files, Recursion recursion);
