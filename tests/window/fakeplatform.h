#pragma once

#include <form1platform.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QThread>

#include <atomic>

// Answers the window's dialogs as a test tells it to and records what the window showed.
class FakePlatform : public Form1Platform
{
public:
    struct Shown
    {
        MessageBoxText message;
        QWidget *parent = nullptr;
        bool busyCursor = false; // whether the busy cursor was still up when the box came
        bool progressShown = false; // whether a scan's progress dialog was still up
    };

    MessageAnswer showMessage(QWidget *parent, const MessageBoxText &message) override
    {
        bool progressShown = false;
        for (const QWidget *widget : QApplication::topLevelWidgets())
            progressShown |= widget->isVisible() && widget->objectName() == u"scanProgress";
        shown.append(
            { message, parent, QGuiApplication::overrideCursor() != nullptr, progressShown });
        return messageAnswers.isEmpty() ? MessageAnswer::Ok : messageAnswers.takeFirst();
    }

    bool openFile(const QString &path) override
    {
        openedFiles.append(path);
        return opensFiles;
    }

    std::optional<QString> chooseOpenFile(QWidget *, const QString &currentName) override
    {
        offeredNames.append(currentName);
        return fileAnswers.isEmpty() ? std::nullopt : fileAnswers.takeFirst();
    }

    std::optional<QString> clipboardText() override
    {
        ++clipboardReads;
        return clipboard;
    }

    // Runs on the scan's thread. A held scan first counts `heldProgress` into its control, then
    // waits until the test releases it or the user cancels it, and then runs as usual.
    ScanOutcome runScan(const ScanJob &job, ScanControl &control) override
    {
        scanThreads.append(QThread::currentThread());
        if (holdScans) {
            control.setTotalBytes(heldProgress.totalBytes);
            control.addBytesRead(heldProgress.bytesRead);
            control.addAddressesFound(heldProgress.addressesFound);
            // A scan that nothing ends goes on after half a minute, for the test to fail
            // rather than hang.
            const QDeadlineTimer givenUp(30000);
            while (!releaseScans && !control.isCancelled() && !givenUp.hasExpired())
                QThread::msleep(1);
            sawCancel = control.isCancelled();
        }
        return job(control);
    }

    QList<MessageBoxText> messages() const
    {
        QList<MessageBoxText> texts;
        for (const Shown &box : shown)
            texts.append(box.message);
        return texts;
    }

    // What the user answers the open-file dialogs with, in order: a path, or nothing to cancel.
    QList<std::optional<QString>> fileAnswers;
    // What the user answers the message boxes with, in order; OK once none is left.
    QList<MessageAnswer> messageAnswers;
    // Whether the desktop starts an application for the files it is asked to open.
    bool opensFiles = true;
    // What the clipboard holds, or nothing when it cannot be read.
    std::optional<QString> clipboard = QString();

    // Whether the scans wait in runScan(), with these counts, until releaseScans is set.
    bool holdScans = false;
    struct Progress
    {
        qint64 totalBytes = -1;
        qint64 bytesRead = 0;
        qint64 addressesFound = 0;
    } heldProgress;
    std::atomic<bool> releaseScans { false };

    QList<Shown> shown;
    QStringList offeredNames;
    QStringList openedFiles;
    int clipboardReads = 0;
    // Written by the scans' threads, read once the command that ran them has ended.
    QList<QThread *> scanThreads;
    bool sawCancel = false; // whether the last held scan was cancelled while held
};
