#pragma once

#include <QString>

class Form1Platform;
class QWidget;

// The open-file dialog component of the window. It keeps the name of the file the user
// confirmed last and fills it in the next time it is shown.
class OpenFileDialog
{
public:
    explicit OpenFileDialog(Form1Platform &platform)
        : m_platform(platform)
    {
    }

    // Shows the dialog modally over `parent`. A confirmed file becomes the file name; a
    // cancelled dialog leaves it as it was.
    void showOpen(QWidget *parent);

    // Takes `path` as the file the user confirmed, chosen another way: the dialog offers it the
    // next time.
    void setFileName(const QString &path) { m_fileName = path; }

    // Empty until the user has confirmed a file.
    QString fileName() const { return m_fileName; }

private:
    Form1Platform &m_platform;
    QString m_fileName;
};
