#include "form1.h"

#include "filedrop.h"
#include "form1layout.h"
#include "form1platform.h"
#include "scanmessages.h"
#include "scanprogress.h"
#include "systempath.h"

#include <clipboardscan.h>
#include <filescan.h>
#include <harvestfiles.h>
#include <scansettings.h>
#include <storagefolder.h>

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <limits>
#include <string_view>

namespace {

template<typename Control>
Control *makeControl(QWidget *window, const char *name, const QString &text)
{
    auto *control = new Control(text, window);
    control->setObjectName(QLatin1String(name));
    return control;
}

QLineEdit *makeTextBox(QWidget *window, const char *name, const QString &text)
{
    QLineEdit *box = makeControl<QLineEdit>(window, name, text);
    // Any text the user types or pastes, with no limit of the box's own.
    box->setMaxLength(std::numeric_limits<int>::max());
    return box;
}

QPushButton *makeButton(QWidget *window, const char *name, const QString &caption)
{
    QPushButton *button = makeControl<QPushButton>(window, name, caption);
    // No button answers Enter for the whole window.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The full path of the results file in `folder`.
QString resultsFileIn(const StorageFolder &folder)
{
    return QDir(fromSystemPath(folder.path)).filePath(QLatin1String(resultsFileName));
}

// Takes a drag or drop as a copy, or else a link, never as a move: the file stays where it is,
// and a source that took the drop for a move would delete it. False, and the event ignored,
// when the source offers neither.
bool takeWithoutMoving(QDropEvent *event)
{
    if (event->possibleActions().testFlag(Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
    } else if (event->possibleActions().testFlag(Qt::LinkAction)) {
        event->setDropAction(Qt::LinkAction);
    } else {
        event->ignore();
        return false;
    }
    event->accept();
    return true;
}

// Whether `event` is a drag entering or moving, or a drop, that carries files or addresses of
// any kind.
bool carriesAddresses(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        const QMimeData *data = static_cast<const QDropEvent *>(event)->mimeData();
        return data && data->hasUrls();
    }
    default:
        return false;
    }
}

// Shows the busy cursor while a scan runs.
class BusyCursor
{
public:
    // The cursor changes at once; the scan need not yield to the event loop for it.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }

    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

Form1::Form1(QWidget *parent)
    : Form1(std::make_unique<QtForm1Platform>(), fromSystemPath(programFolder()), parent)
{
}

Form1::Form1(std::unique_ptr<Form1Platform> platform, const QString &folder, QWidget *parent)
    : QWidget(parent,
        Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_platform(std::move(platform))
    , m_folder(folder)
    , m_openFileDialog(*m_platform)
{
    setWindowTitle(QStringLiteral("Skerrow"));
    QIcon icon;
    for (const int side : { 16, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/skerrow-%1.png").arg(side), QSize(side, side));
    setWindowIcon(icon);
    // Qt ends the program with its last window, but does not count tool windows unless told.
    setAttribute(Qt::WA_QuitOnClose, true);

    separatorLabel = makeControl<QLabel>(this, "Label1", QStringLiteral("Delimiter"));
    const ScanSettings defaults;
    separatorBox = makeTextBox(this, "txtdel", QString::fromStdU16String(defaults.separator));
    splitTextLabel = makeControl<QLabel>(this, "Label2", QStringLiteral("Split By"));
    splitTextBox = makeTextBox(this, "txtbefore", QString::fromStdU16String(defaults.splitText));
    getFileButton = makeButton(this, "Command3", QStringLiteral("Get File"));
    getEmailsButton = makeButton(this, "Command1", QStringLiteral("Get Emails"));
    clipboardButton = makeButton(this, "Command4", QStringLiteral("Do Clipboard"));
    straightDownBox = makeControl<QCheckBox>(
        this, "chkstraight", QStringLiteral("No Delimiter Just Straight Down"));
    closeButton = makeButton(this, "Command2", QStringLiteral("Close"));

    const QList<ControlPlacement> placements = {
        { separatorLabel, QRect(120, 0, 600, 195) },
        { separatorBox, QRect(840, 0, 375, 285) },
        { splitTextLabel, QRect(1560, 0, 525, 195) },
        { splitTextBox, QRect(2400, 0, 615, 285) },
        { getFileButton, QRect(0, 360, 975, 375) },
        { getEmailsButton, QRect(1080, 360, 1095, 375) },
        { clipboardButton, QRect(2280, 360, 1335, 375) },
        { straightDownBox, QRect(120, 840, 2535, 255) },
        { closeButton, QRect(2760, 840, 855, 375) },
    };
    const qreal scale = scaleToFit(placements);
    placeControls(placements, scale);
    setFixedSize(scaledSize(clientAreaTwips, scale));
    if (const QScreen *screen = this->screen()) {
        setGeometry(QStyle::alignedRect(
            Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    }

    // Screen readers name each box by its label. The captions hold no '&', so the labels
    // give no access key.
    separatorLabel->setBuddy(separatorBox);
    splitTextLabel->setBuddy(splitTextBox);
    separatorBox->setToolTip(
        QStringLiteral("The delimiter: what is written after each email found (\"::\" at start)."));
    splitTextBox->setToolTip(
        QStringLiteral("The text that cuts each line into words to look at: "
                       "one space at start, so the box looks empty but is not."));
    straightDownBox->setToolTip(
        QStringLiteral("For Do Clipboard only: each email found goes on a line of its own, with "
                       "no delimiter.\nGet Emails does not look at it."));
    // Files dropped anywhere on the window, the text boxes included: a box would take a file's
    // path as text.
    setAcceptDrops(true);
    separatorBox->installEventFilter(this);
    splitTextBox->installEventFilter(this);
    // The files' folder can change between scans (the program folder made read-only, say), so
    // the buttons' tooltips are brought up to date when they are about to show.
    getEmailsButton->installEventFilter(this);
    clipboardButton->installEventFilter(this);
    updateToolTips();

    setTabOrder(getEmailsButton, closeButton);
    setTabOrder(closeButton, getFileButton);
    setTabOrder(getFileButton, separatorBox);
    setTabOrder(separatorBox, splitTextBox);
    setTabOrder(splitTextBox, clipboardButton);
    setTabOrder(clipboardButton, straightDownBox);
    getEmailsButton->setFocus();

    connect(getFileButton, &QPushButton::clicked, this, &Form1::getFile);
    connect(getEmailsButton, &QPushButton::clicked, this, &Form1::getEmails);
    connect(clipboardButton, &QPushButton::clicked, this, &Form1::doClipboard);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

Form1::~Form1() = default;

// The one place where the window's words meet the scan's: the "Delimiter" box holds the
// separator written after each address, the "Split By" box the text that cuts lines into
// tokens, and the straight-down box belongs to the clipboard scan alone.
ScanSettings Form1::scanSettings(ScanKind kind) const
{
    ScanSettings settings;
    settings.splitText = splitTextBox->text().toStdU16String();
    settings.separator = separatorBox->text().toStdU16String();
    settings.addressEnd = kind == ScanKind::Clipboard && straightDownBox->isChecked()
        ? AddressEnd::LineBreak
        : AddressEnd::Separator;
    return settings;
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip
        && (watched == getEmailsButton || watched == clipboardButton))
        updateToolTips();
    // Files and addresses dragged over a text box are the window's; text stays the box's.
    if ((watched == separatorBox || watched == splitTextBox) && carriesAddresses(event)) {
        if (event->type() == QEvent::Drop)
            dropEvent(static_cast<QDropEvent *>(event));
        else
            takeWithoutMoving(static_cast<QDropEvent *>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::dragEnterEvent(QDragEnterEvent *event)
{
    takeWithoutMoving(event);
}

void Form1::dragMoveEvent(QDragMoveEvent *event)
{
    takeWithoutMoving(event);
}

void Form1::dropEvent(QDropEvent *event)
{
    const FileDrop drop = readFileDrop(*event->mimeData());
    if (drop.refusal != FileDrop::Refusal::None) {
        event->ignore();
        // Shown once the drop has been answered: a message box's loop run inside the drop would
        // keep the drag's source waiting until the user closed the box.
        QMetaObject::invokeMethod(
            this, [this, message = dropRefusedMessage(drop)] { showMessage(message); },
            Qt::QueuedConnection);
        return;
    }
    if (!takeWithoutMoving(event))
        return;
    m_openFileDialog.setFileName(drop.item);
    useChosenFile();
}

void Form1::updateToolTips()
{
    const QDir folder(fromSystemPath(storageFolderFor(toSystemPath(m_folder))));
    const QString results
        = QDir::toNativeSeparators(folder.filePath(QLatin1String(resultsFileName)));
    const QString staging
        = QDir::toNativeSeparators(folder.filePath(QLatin1String(stagingFileName)));
    if (searchfile.isEmpty()) {
        getEmailsButton->setToolTip(
            QStringLiteral("Scans the file chosen with Get File (none is chosen "
                           "yet) and adds the emails found to\n%1")
                .arg(results));
    } else {
        getEmailsButton->setToolTip(QStringLiteral("Scans %1\nand adds the emails found to\n%2")
                                        .arg(QDir::toNativeSeparators(searchfile), results));
    }
    clipboardButton->setToolTip(
        QStringLiteral("Scans the text on the clipboard and adds the emails "
                       "found to\n%1\nThe text is kept for you alone in\n%2")
            .arg(results, staging));
}

ScanOutcome Form1::runScan(const QString &inputName, const ScanJob &job)
{
    return runScanWithProgress(this, inputName,
        [this, &job](ScanControl &control) { return m_platform->runScan(job, control); });
}

void Form1::getFile()
{
    m_openFileDialog.showOpen(this);
    useChosenFile();
}

void Form1::useChosenFile()
{
    searchfile = m_openFileDialog.fileName();
    updateToolTips();
}

void Form1::getEmails()
{
    std::optional<MessageBoxText> message;
    {
        BusyCursor busy;
        // Without a chosen file the scan only asks for one: it needs no folder, and there is
        // nothing to wait for.
        const StorageFolder folder
            = searchfile.isEmpty() ? StorageFolder() : prepareStorageFolder(toSystemPath(m_folder));
        if (folder.failed()) {
            message = storageFolderMessage(folder);
        } else if (searchfile.isEmpty()) {
            message = scanMessage(ScanKind::File,
                loadvariables(toSystemPath(searchfile), scanSettings(ScanKind::File), folder.path),
                QString());
        } else {
            // The scan's thread gets its own copies of what it reads.
            const ScanOutcome outcome = runScan(QFileInfo(searchfile).fileName(),
                [file = toSystemPath(searchfile), settings = scanSettings(ScanKind::File),
                    path = folder.path](ScanControl &control) {
                    return loadvariables(file, settings, path, &control);
                });
            message = scanMessage(ScanKind::File, outcome, resultsFileIn(folder));
        }
    }
    updateToolTips();
    if (message)
        showMessage(*message);
}

void Form1::doClipboard()
{
    if (grabClipboardText())
        scanGrabbedText();
}

bool Form1::grabClipboardText()
{
    std::optional<QString> text = m_platform->clipboardText();
    if (!text) {
        showMessage(clipboardUnreadableMessage());
        return false;
    }
    m_grabbedText = std::move(*text);
    return true;
}

void Form1::scanGrabbedText()
{
    StorageFolder folder;
    ScanOutcome outcome;
    {
        BusyCursor busy;
        folder = prepareStorageFolder(toSystemPath(m_folder));
        if (!folder.failed()) {
            outcome = runScan(QStringLiteral("the clipboard text"),
                [text = m_grabbedText, settings = scanSettings(ScanKind::Clipboard),
                    path = folder.path](ScanControl &control) {
                    // The scan reads the text's own UTF-16, not a copy of it.
                    const std::u16string_view units(
                        QStringView(text).utf16(), std::size_t(text.size()));
                    return doclipboard(units, settings, path, &control);
                });
        }
    }
    updateToolTips();
    if (folder.failed()) {
        showMessage(storageFolderMessage(folder));
        return;
    }
    // A cancelled scan ends without a word: the user asked for it.
    if (outcome.status == ScanOutcome::Status::Cancelled)
        return;
    if (const std::optional<MessageBoxText> message
        = scanMessage(ScanKind::Clipboard, outcome, resultsFileIn(folder)))
        showMessage(*message);
    if (const std::optional<MessageBoxText> message = stagingMessage(outcome))
        showMessage(*message);
}

void Form1::showMessage(const MessageBoxText &message)
{
    if (m_platform->showMessage(this, message) != MessageAnswer::OpenResults)
        return;
    if (!m_platform->openFile(message.resultsFile))
        m_platform->showMessage(this, openResultsFailedMessage(message.resultsFile));
}
