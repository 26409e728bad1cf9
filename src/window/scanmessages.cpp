#include "scanmessages.h"

#include "systempath.h"

#include <QDir>

namespace {

const QString windowTitle = QStringLiteral("Skerrow");

MessageBoxText problem(const QString &text)
{
    return { QMessageBox::Warning, windowTitle, text, QString() };
}

// The message of a scan that saved: its own text, then the full path of the results file on
// a line of its own, since the folder the file is in depends on the copy of the program and
// may be one that file managers hide. The box offers to open the file.
MessageBoxText completion(const QString &text, const QString &resultsFile)
{
    return { QMessageBox::Information, windowTitle,
        text + QLatin1String("\n\n") + QDir::toNativeSeparators(resultsFile), resultsFile };
}

// The message of how the scan ended, as it is when no earlier save had to be mended.
std::optional<MessageBoxText> endMessage(
    ScanKind kind, const ScanOutcome &outcome, const QString &resultsFile)
{
    using Status = ScanOutcome::Status;
    switch (outcome.status) {
    case Status::NoFileChosen:
        return problem(QStringLiteral("You need to find a file\n to search through first"));
    case Status::NothingFound:
    case Status::Cancelled: // the user stopped it, and knows
        return std::nullopt;
    case Status::Saved:
        if (kind == ScanKind::File)
            return completion(
                QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File."),
                resultsFile);
        return completion(
            QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File. \n"
                           "%1 Emails Found.")
                .arg(outcome.foundcount),
            resultsFile);
    case Status::InputFailed:
        // The clipboard scan reads its text from memory: only running out of it can stop it.
        if (kind == ScanKind::Clipboard)
            return problem(QStringLiteral("The clipboard text could not be scanned:\n%1")
                               .arg(QString::fromStdString(outcome.errorString)));
        return problem(QStringLiteral("The file %1 could not be read:\n%2")
                           .arg(QDir::toNativeSeparators(fromSystemPath(outcome.path)),
                               QString::fromStdString(outcome.errorString)));
    case Status::SaveFailed:
        return problem(QStringLiteral("The emails found could not be added to %1:\n%2")
                           .arg(QDir::toNativeSeparators(fromSystemPath(outcome.path)),
                               QString::fromStdString(outcome.errorString)));
    }
    return std::nullopt;
}

} // namespace

std::optional<MessageBoxText> scanMessage(
    ScanKind kind, const ScanOutcome &outcome, const QString &resultsFile)
{
    std::optional<MessageBoxText> message = endMessage(kind, outcome, resultsFile);
    // A save that first cut away part of a record left by an earlier one, ended before it was
    // done, says so after its own text, whatever became of it: the user learns that the file
    // was mended, and what it lost. (A scan the user cancelled has no message to add it to.)
    if (message && !outcome.undone.empty())
        message->text += QLatin1String("\n\n") + QString::fromStdString(outcome.undone);
    return message;
}

std::optional<MessageBoxText> stagingMessage(const ScanOutcome &outcome)
{
    if (outcome.stagingError.empty())
        return std::nullopt;
    return problem(QStringLiteral("The clipboard text could not be kept in %1:\n%2")
                       .arg(QDir::toNativeSeparators(fromSystemPath(outcome.stagingPath)),
                           QString::fromStdString(outcome.stagingError)));
}

MessageBoxText storageFolderMessage(const StorageFolder &folder)
{
    return problem(QStringLiteral("The folder %1 for the emails found could not be used:\n%2")
                       .arg(QDir::toNativeSeparators(fromSystemPath(folder.path)),
                           QString::fromStdString(folder.errorString)));
}

MessageBoxText clipboardUnreadableMessage()
{
    return problem(QStringLiteral("The clipboard could not be read."));
}

MessageBoxText dropRefusedMessage(const FileDrop &drop)
{
    using Refusal = FileDrop::Refusal;
    const QString item = QDir::toNativeSeparators(drop.item);
    QString why;
    switch (drop.refusal) {
    case Refusal::None: // a drop taken has no message
    case Refusal::NoItem:
        why = QStringLiteral("What was dropped is not a file.");
        break;
    case Refusal::SeveralItems:
        why = QStringLiteral("Several items were dropped.");
        break;
    case Refusal::NotLocal:
        why = QStringLiteral("%1 is not a file on this computer.").arg(item);
        break;
    case Refusal::Missing:
        why = QStringLiteral("The file %1 is not there.").arg(item);
        break;
    case Refusal::Folder:
        why = QStringLiteral("%1 is a folder.").arg(item);
        break;
    case Refusal::NotRegularFile:
        why = QStringLiteral("%1 is not a regular file.").arg(item);
        break;
    }
    return problem(why
        + QStringLiteral("\nOne file can be dropped here, to be scanned by Get Emails: a regular "
                         "file on this computer, or a link to one."));
}

MessageBoxText openResultsFailedMessage(const QString &path)
{
    return problem(QStringLiteral("The file %1 could not be opened:\n"
                                  "No application to open it could be started.")
                       .arg(QDir::toNativeSeparators(path)));
}
