#include "form1platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QUrl>

QDebug operator<<(QDebug debug, const MessageBoxText &message)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "MessageBoxText(" << message.icon << ", " << message.title << ", "
                    << message.text;
    if (!message.resultsFile.isEmpty())
        debug << ", Open Results: " << message.resultsFile;
    debug << ')';
    return debug;
}

MessageAnswer QtForm1Platform::showMessage(QWidget *parent, const MessageBoxText &message)
{
    QMessageBox box(message.icon, message.title, message.text, QMessageBox::Ok, parent);
    // Paths and the system's reasons are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton *openResults = nullptr;
    if (!message.resultsFile.isEmpty()) {
        // An action of its own beside the answer: the box closes either way.
        openResults = box.addButton(QStringLiteral("Open Results"), QMessageBox::ActionRole);
        openResults->setObjectName(QStringLiteral("openResults"));
    }
    // Return and Escape, pressed as the box comes up, only close it, as they always did.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    if (openResults && box.clickedButton() == openResults)
        return MessageAnswer::OpenResults;
    return MessageAnswer::Ok;
}

bool QtForm1Platform::openFile(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
