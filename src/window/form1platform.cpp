#include "form1platform.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>

QDebug operator<<(QDebug debug, const MessageBoxText &message)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "MessageBoxText(" << message.icon << ", " << message.title << ", "
                    << message.text << ')';
    return debug;
}

void QtForm1Platform::showMessage(QWidget *parent, const MessageBoxText &message)
{
    QMessageBox box(message.icon, message.title, message.text, QMessageBox::Ok, parent);
    // Paths and the system's reasons are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> QtForm1Platform::chooseOpenFile(QWidget *parent, const QString &currentName)
{
    // Given a path to a file, the dialog opens in its folder with the file selected. No title,
    // filter or folder of our own: the platform's defaults apply.
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), currentName);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> QtForm1Platform::clipboardText()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return std::nullopt;
    return clipboard->text(QClipboard::Clipboard);
}

ScanOutcome QtForm1Platform::runScan(const ScanJob &job, ScanControl &control)
{
    return job(control);
}
