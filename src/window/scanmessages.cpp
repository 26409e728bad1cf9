#include "scanmessages.h"

#include "systempath.h"

#include <QDir>

namespace {

const QString windowTitle = QStringLiteral("Skerrow");

MessageBoxText problem(const QString &text)
{
    return { QMessageBox::Warning, windowTitle, text };
}

MessageBoxText completion(const QString &text)
{
    return { QMessageBox::Information, windowTitle, text };
}

} // namespace

std::optional<MessageBoxText> scanMessage(ScanKind kind, const ScanOutcome &outcome)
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
                QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File."));
        return completion(
            QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File. \n"
                           "%1 Emails Found.")
                .arg(outcome.foundcount));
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
