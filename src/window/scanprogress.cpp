#include "scanprogress.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace {

// Scans that end within this time look as they always did: a busy cursor and nothing else.
constexpr std::chrono::milliseconds dialogDelay(1000);
// How often the dialog reads the scan's counts.
constexpr std::chrono::milliseconds refreshInterval(100);
// The bar counts in tenths of a percent: files beyond 2 GiB do not fit its int range as bytes.
constexpr int barSteps = 1000;

// Keeps the user's input away from the window, and the window from being closed, while a scan
// runs. The window system's other events (paint, expose, its pings) still reach it. Before the
// progress dialog shows nothing else blocks the window; once it shows, its modality does the
// same, and this goes on doing it.
class WindowInputBlock : public QObject
{
public:
    explicit WindowInputBlock(QWidget *window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~WindowInputBlock() override { qApp->removeEventFilter(this); }

    WindowInputBlock(const WindowInputBlock &) = delete;
    WindowInputBlock &operator=(const WindowInputBlock &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isPartOfWindow(watched))
            return false;
        if (event->type() == QEvent::Close) {
            // An event left accepted would let the close go ahead.
            event->ignore();
            return true;
        }
        return isInput(event);
    }

private:
    static bool isInput(const QEvent *event)
    {
        // Keys, pointer, wheel, touch, tablet and context menus are input events; these reach
        // a widget in other ways.
        switch (event->type()) {
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return event->isInputEvent();
        }
    }

    // The window, its native window and its controls; not the dialogs over it, which are
    // windows of their own.
    bool isPartOfWindow(QObject *object) const
    {
        if (object == m_window || object == m_window->windowHandle())
            return true;
        if (!object->isWidgetType())
            return false;
        return m_window->isAncestorOf(static_cast<QWidget *>(object));
    }

    QWidget *const m_window;
};

// Sets the override cursor for its lifetime.
class OverrideCursor
{
public:
    explicit OverrideCursor(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }
    ~OverrideCursor() { QGuiApplication::restoreOverrideCursor(); }

    OverrideCursor(const OverrideCursor &) = delete;
    OverrideCursor &operator=(const OverrideCursor &) = delete;
};

// What the user sees of a scan that takes long: what is scanned, how far it is (or that it waits
// for the results file, which another program has locked), what it found, and Cancel. Cancel,
// Escape and the dialog's close box ask the scan to stop; the dialog stays until the scan has
// ended, and its owner then removes it. Once the scan writes its record, the dialog says so and
// Cancel is disabled: a cancel it showed as taken is always kept. Its title bar has a close box
// alone (a window without one gets every button from Qt's X11 hints).
class ScanProgressDialog : public QDialog
{
public:
    ScanProgressDialog(QWidget *window, const QString &inputName, ScanControl &control)
        : QDialog(window,
            Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
        , m_control(control)
    {
        setObjectName(QStringLiteral("scanProgress"));
        setWindowTitle(QStringLiteral("Skerrow"));
        // Tells it apart from the message boxes, which share its title, for window managers and
        // the tools that drive the desktop.
        setWindowRole(QStringLiteral("skerrow-scan-progress"));
        setModal(true);

        // Wide enough for the counts of a large file, so the dialog does not change its width
        // as they grow.
        const int textWidth = fontMetrics().averageCharWidth() * 48;
        auto *input = new QLabel(this);
        input->setObjectName(QStringLiteral("scanInput"));
        // A file's name is shown as it is, never read as markup.
        input->setTextFormat(Qt::PlainText);
        input->setText(fontMetrics().elidedText(
            QStringLiteral("Scanning %1").arg(inputName), Qt::ElideMiddle, textWidth));
        input->setMinimumWidth(textWidth);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("scanBar"));
        m_read = new QLabel(this);
        m_read->setObjectName(QStringLiteral("scanRead"));
        m_found = new QLabel(this);
        m_found->setObjectName(QStringLiteral("scanFound"));

        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        m_cancel = buttons->button(QDialogButtonBox::Cancel);
        m_cancel->setObjectName(QStringLiteral("cancelScan"));
        // Enter, pressed out of habit as the dialog comes up, must not end a long scan.
        m_cancel->setAutoDefault(false);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto *layout = new QVBoxLayout(this);
        layout->addWidget(input);
        layout->addWidget(m_bar);
        layout->addWidget(m_read);
        layout->addWidget(m_found);
        layout->addWidget(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);

        refresh();
    }

    // Shows the scan's counts as they stand now, or that it is saving.
    void refresh()
    {
        if (m_control.isSaving()) {
            showSaving();
            return;
        }
        const QLocale locale;
        // Megabytes of a million bytes, as the unit is named: the size a file manager shows
        // for the file in its SI setting, and what a user counts in.
        const auto size = [&locale](qint64 bytes) {
            return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
        };
        const qint64 total = m_control.totalBytes();
        const qint64 read = m_control.bytesRead();
        if (m_control.isWaitingForResultsFile()) {
            // Done reading; another program holds the results file, and Cancel still works.
            m_bar->setRange(0, barSteps);
            m_bar->setValue(barSteps);
            m_read->setText(QStringLiteral("Waiting for another program to let go of the "
                                           "results file"));
        } else if (total > 0) {
            m_bar->setRange(0, barSteps);
            m_bar->setValue(int(read * barSteps / total));
            m_read->setText(QStringLiteral("%1 of %2 read").arg(size(read), size(total)));
        } else {
            // A bar that only shows that the scan is alive.
            m_bar->setRange(0, 0);
            m_read->setText(QStringLiteral("%1 read").arg(size(read)));
        }
        m_found->setText(QStringLiteral("%1 emails found so far").arg(m_control.addressesFound()));
    }

    // Cancel, Escape and the close box. The dialog stays up, and QDialog refuses the close,
    // until the scan has stopped. Once the scan has begun to write its record the cancel is
    // refused, and the dialog says that it is saving instead.
    void reject() override
    {
        if (m_control.cancel())
            m_cancel->setEnabled(false);
        else
            showSaving();
    }

private:
    // The record is being written: there is nothing left to cancel, and the counts are final.
    void showSaving()
    {
        m_cancel->setEnabled(false);
        m_bar->setRange(0, barSteps);
        m_bar->setValue(barSteps);
        m_read->setText(QStringLiteral("Saving the emails found"));
        m_found->setText(QStringLiteral("%1 emails found").arg(m_control.addressesFound()));
    }

    ScanControl &m_control;
    QProgressBar *m_bar = nullptr;
    QLabel *m_read = nullptr;
    QLabel *m_found = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace

ScanOutcome runScanWithProgress(QWidget *window, const QString &inputName, const ScanJob &job)
{
    const WindowInputBlock block(window);
    ScanControl control;
    QEventLoop waiting;

    // The loop below ends when the scan's thread says it has: at once, however short the scan.
    std::future<ScanOutcome> outcome = std::async(std::launch::async, [&job, &control, &waiting] {
        const auto wake = qScopeGuard([&waiting] {
            QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
        });
        return job(control);
    });

    std::unique_ptr<ScanProgressDialog> dialog;
    std::optional<OverrideCursor> pointer;
    QTimer refreshTimer;
    refreshTimer.setInterval(refreshInterval);
    QObject::connect(&refreshTimer, &QTimer::timeout, &waiting, [&dialog] { dialog->refresh(); });
    QTimer dialogTimer;
    dialogTimer.setSingleShot(true);
    QObject::connect(&dialogTimer, &QTimer::timeout, &waiting, [&] {
        dialog = std::make_unique<ScanProgressDialog>(window, inputName, control);
        // The dialog takes clicks: the pointer says busy, but no longer that nothing answers.
        pointer.emplace(Qt::BusyCursor);
        dialog->show();
        refreshTimer.start();
    });
    dialogTimer.start(dialogDelay);

    waiting.exec();

    // The dialog goes before the caller shows the scan's own message.
    refreshTimer.stop();
    dialog.reset();
    pointer.reset();
    return outcome.get();
}
