#pragma once

#include <form1platform.h>

#include <QGuiApplication>
#include <QList>

// Answers the window's dialogs as a test tells it to and records what the window showed.
class FakePlatform : public Form1Platform
{
public:
    struct Shown
    {
        MessageBoxText message;
        QWidget *parent = nullptr;
        bool busyCursor = false; // whether the busy cursor was still up when the box came
    };

    void showMessage(QWidget *parent, const MessageBoxText &message) override
    {
        shown.append({ message, parent, QGuiApplication::overrideCursor() != nullptr });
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

    QList<MessageBoxText> messages() const
    {
        QList<MessageBoxText> texts;
        for (const Shown &box : shown)
            texts.append(box.message);
        return texts;
    }

    // What the user answers the open-file dialogs with, in order: a path, or nothing to cancel.
    QList<std::optional<QString>> fileAnswers;
    // What the clipboard holds, or nothing when it cannot be read.
    std::optional<QString> clipboard = QString();

    QList<Shown> shown;
    QStringList offeredNames;
    int clipboardReads = 0;
};
