/*
 * Builds the window under test on a fake platform, drives its controls with synthetic events, and
 * makes the messages its boxes are compared with. A command returns only after its scan, so a test
 * calls whileRunning() or whileHeld() before the click; the timer they start fires in the event
 * loop that runs during the wait. Test and scan thread meet in the flags of FakePlatform, which
 * runScan() reads.
 */
#include "form1fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// QTest frees the returned text with delete[], which matches the allocation of qstrdup().
char *toString(const MessageBoxText &message)
{
    QString text;
    QDebug(&text) << message;
    return qstrdup(text.toUtf8().constData());
}

MessageBoxText warning(const QString &text)
{
    return { QMessageBox::Warning, QStringLiteral("Skerrow"), text, QString() };
}

MessageBoxText fileScanDone(const QString &resultsPath)
{
    return { QMessageBox::Information, QStringLiteral("Skerrow"),
        QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File.\n\n")
            + resultsPath,
        resultsPath };
}

MessageBoxText clipboardScanDone(int count, const QString &resultsPath)
{
    // The path goes in last, so a percent sign in it is not taken for a place marker.
    return { QMessageBox::Information, QStringLiteral("Skerrow"),
        QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File. \n"
                       "%1 Emails Found.\n\n%2")
            .arg(count)
            .arg(resultsPath),
        resultsPath };
}

void WindowTestEnvironment::initTestCase()
{
    QVERIFY(dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    // The progress dialog writes sizes the locale's way.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void WindowTestEnvironment::cleanup()
{
    QApplication::setFont(QFont());
    // This removes the folder itself too, so it is made again for XDG_DATA_HOME to keep naming an
    // existing one.
    QVERIFY(QDir(dataHome.path()).removeRecursively());
    QVERIFY(QDir().mkpath(dataHome.path()));
}

Window::Window(const QString &programFolder)
{
    auto platform = std::make_unique<FakePlatform>();
    // Taken before the move, which leaves `platform` null.
    fake = platform.get();
    form1 = std::make_unique<Form1>(
        std::move(platform), programFolder.isEmpty() ? folder.path() : programFolder);
    form1->show();
}

QString Window::toolTipShown(const char *name) const
{
    QWidget *target = control<QWidget>(name);
    if (!target)
        return QStringLiteral("no control %1").arg(QLatin1String(name));
    const QPoint centre = target->rect().center();
    QHelpEvent rest(QEvent::ToolTip, centre, target->mapToGlobal(centre));
    // Delivered synchronously, so a tooltip set in answer to the event is in place when it is read
    // below.
    QCoreApplication::sendEvent(target, &rest);
    return target->toolTip();
}

void Window::click(const char *button) const
{
    QPushButton *target = control<QPushButton>(button);
    // A failed check returns from this function only; the calling test runs on, already marked as
    // failed.
    QVERIFY2(target, button);
    QTest::mouseClick(target, Qt::LeftButton);
}

void Window::type(const char *box, const QString &text) const
{
    QLineEdit *edit = control<QLineEdit>(box);
    QVERIFY2(edit, box);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // Catches characters that the box refused or cut off.
    QCOMPARE(edit->text(), text);
}

void Window::tickStraightDown() const
{
    QCheckBox *box = control<QCheckBox>("chkstraight");
    QVERIFY(box);
    QTest::mouseClick(box, Qt::LeftButton);
    // Fails too if the box was ticked beforehand, since the click then clears it.
    QVERIFY(box->isChecked());
}

QString Window::inputFile(const QString &name, const QByteArray &bytes)
{
    const QString path = inputs.filePath(name);
    if (!writeFile(path, bytes))
        return QString();
    return path;
}

QDialog *shownProgressDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == u"scanProgress")
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

void endHeldScan(Window &window, ScanEnd end)
{
    QDialog *dialog = shownProgressDialog();
    if (end == ScanEnd::Release || !dialog) {
        window.fake->releaseScans = true;
        return;
    }
    if (end == ScanEnd::CancelButton) {
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelScan"));
        if (!cancel) {
            // Comes before QFAIL, which returns: otherwise the scan would stay held until its own
            // time limit.
            window.fake->releaseScans = true;
            QFAIL("no Cancel button");
        }
        QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (end == ScanEnd::EscapeKey) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
        QCloseEvent request;
        QCoreApplication::sendEvent(dialog->windowHandle(), &request);
    }
}

void whileRunning(const std::function<bool()> &ready, const std::function<void()> &act,
    const std::function<void()> &unblock)
{
    auto *poll = new QTimer(qApp);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    // Captures copies, as whileRunning() has returned by the time the timer fires; whatever the
    // callbacks themselves refer to must still live then.
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        const bool givenUp = waited->hasExpired(30000);
        if (!givenUp && !ready())
            return;
        // Stopped before `act`, which may run an event loop where another tick would call it
        // again.
        poll->stop();
        poll->deleteLater();
        if (givenUp) {
            unblock();
            QFAIL("the scan never got to where the test acts on it");
        }
        act();
    });
    poll->start(10);
}

void whileHeld(Window &window, const std::function<bool()> &ready,
    const std::function<void()> &look, ScanEnd end)
{
    // Stays set afterwards, as does releaseScans once set, so a later scan of this window would
    // then pass without waiting.
    window.fake->holdScans = true;
    whileRunning(
        ready,
        [&window, look, end] {
            // A failed check inside `look` returns from `look` alone, so the scan is still ended.
            look();
            endHeldScan(window, end);
        },
        [&window] { window.fake->releaseScans = true; });
}
