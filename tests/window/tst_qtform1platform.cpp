/*
 * Checks QtForm1Platform against real Qt widgets and services: its message boxes, file dialog,
 * opening of a file and reading of the clipboard. A call that shows a dialog blocks until the
 * dialog is closed, so those tests arm a polling timer first and then make the call. The timer
 * fires inside the dialog's own event loop, where it inspects the dialog and answers it as a user
 * would, and the test then compares what the call returned. Opening a file is observed through a
 * URL handler that stands in for the desktop, and the clipboard is filled by the test itself.
 * Settings are redirected to a temporary folder before the first test runs.
 */
#include <form1platform.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace {

// Runs `answer` on the first visible top-level widget of type Dialog, as soon as the event
// loop of the dialog that the code under test opened is running.
template<typename Dialog> void answerWhenShown(const std::function<void(Dialog *)> &answer)
{
    // Arm this before the blocking call: nothing fires until an event loop runs. The answer is
    // copied into the timer's lambda, but whatever it captures by reference must still exist when
    // the dialog appears.
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // The cast gives null for widgets of other types, such as the test's own parent
            // window, which is also in the top-level list.
            auto *dialog = qobject_cast<Dialog *>(widget);
            if (dialog && dialog->isVisible()) {
                // Stopped before the answer runs, because an answer may itself run the event loop,
                // as qWaitForWindowActive does, and the timer would then answer a second time.
                // Deletion is deferred since the running lambda belongs to a connection of this
                // timer.
                poll->deleteLater();
                poll->stop();
                answer(dialog);
                return;
            }
        }
    });
    // With an interval of zero the timer fires each time the event loop has handled its pending
    // events, so the dialog is looked for again and again until it is visible.
    poll->start(0);
}

// Takes the URLs of one scheme that QDesktopServices is asked to open, in place of the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit UrlCatcher(const QString &scheme)
        : m_scheme(scheme)
    {
        // The handler is found by its name through the meta-object, so "open" must stay a slot
        // with this name and the class needs Q_OBJECT.
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    // Without this, QDesktopServices would keep a handler that points to a destroyed object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    const QString m_scheme;
};

// How the user closes a message box.
enum class BoxAnswer {
    ReturnKey,
    EscapeKey,
    CloseBox,
    ClickOk,
    ClickOpenResults,
    TabAndSpace, // from OK, where the focus starts, to the next button, pressed with Space
};

} // namespace

// Lets the test tables carry these enums in addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(BoxAnswer)
Q_DECLARE_METATYPE(MessageAnswer)

class TestQtForm1Platform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showMessageShowsAModalBoxWithOneOkButton_data();
    void showMessageShowsAModalBoxWithOneOkButton();
    void aResultsMessageOffersToOpenTheFile_data();
    void aResultsMessageOffersToOpenTheFile();
    void openFileAsksTheDesktopToOpenTheFile_data();
    void openFileAsksTheDesktopToOpenTheFile();
    void chooseOpenFileOffersTheCurrentName_data();
    void chooseOpenFileOffersTheCurrentName();
    void clipboardTextIsThePlainText_data();
    void clipboardTextIsThePlainText();

private:
    // A member, so that the folder lasts as long as the test object and is removed with it.
    QTemporaryDir m_settings;
};

void TestQtForm1Platform::initTestCase()
{
    // Qt's file dialog keeps its history in the user's settings; keep the test's out of them.
    QVERIFY(m_settings.isValid());
    // Both formats are redirected, so it does not matter which one a QSettings object uses. This
    // must happen before the first file dialog is created.
    for (const QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat })
        QSettings::setPath(format, QSettings::UserScope, m_settings.path());
}

void TestQtForm1Platform::showMessageShowsAModalBoxWithOneOkButton_data()
{
    // The icon travels as an int, which needs no metatype declaration, and is cast back when the
    // message is built.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    QTest::newRow("exclamation") << int(QMessageBox::Warning)
                                 << "You need to find a file\n to search through first";
    QTest::newRow("information") << int(QMessageBox::Information)
                                 << "All Done.\nEmails Will be added to the EmailsFoundFile.txt "
                                    "File. \n3 Emails Found.";
    QTest::newRow("text that looks like markup stays text")
        << int(QMessageBox::Warning)
        << "The file /tmp/<b>bold</b>.txt could not be read:\nNo "
           "such file or directory";
}

void TestQtForm1Platform::showMessageShowsAModalBoxWithOneOkButton()
{
    QFETCH(int, icon);
    QFETCH(QString, text);

    QWidget window;
    window.show();
    // No results file: OK alone.
    const MessageBoxText message
        = { QMessageBox::Icon(icon), QStringLiteral("Skerrow"), text, QString() };

    bool answered = false;
    answerWhenShown<QMessageBox>([&](QMessageBox *box) {
        // Set before the checks, so it tells whether a box came up at all: had showMessage
        // returned without one, the flag would still be false.
        answered = true;
        QCOMPARE(box->parentWidget(), &window);
        QVERIFY(box->isModal());
        QCOMPARE(box->windowTitle(), message.title);
        QCOMPARE(box->icon(), message.icon);
        QCOMPARE(box->text(), message.text);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The two checks work together: buttons() also counts custom buttons, which
        // standardButtons() leaves out, so one button that is Ok rules out an extra custom one.
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        box->button(QMessageBox::Ok)->click();
    });
    const MessageAnswer answer = QtForm1Platform().showMessage(&window, message);
    // Returns only once the user has closed the box.
    QVERIFY(answered);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(answer, MessageAnswer::Ok);
}

void TestQtForm1Platform::aResultsMessageOffersToOpenTheFile_data()
{
    QTest::addColumn<BoxAnswer>("how");
    QTest::addColumn<MessageAnswer>("answer");

    // OK stays the default and the escape button: keys pressed out of habit open nothing.
    QTest::newRow("Return") << BoxAnswer::ReturnKey << MessageAnswer::Ok;
    QTest::newRow("Escape") << BoxAnswer::EscapeKey << MessageAnswer::Ok;
    QTest::newRow("close box") << BoxAnswer::CloseBox << MessageAnswer::Ok;
    QTest::newRow("OK clicked") << BoxAnswer::ClickOk << MessageAnswer::Ok;
    QTest::newRow("Open Results clicked")
        << BoxAnswer::ClickOpenResults << MessageAnswer::OpenResults;
    QTest::newRow("Open Results by keyboard")
        << BoxAnswer::TabAndSpace << MessageAnswer::OpenResults;
}

void TestQtForm1Platform::aResultsMessageOffersToOpenTheFile()
{
    QFETCH(BoxAnswer, how);
    QFETCH(MessageAnswer, answer);

    QWidget window;
    window.show();
    // No file is created here: the test checks only which choice is returned, and opens nothing.
    const QString path = QStringLiteral("/home/user/.local/share/skerrow/EmailsFoundFile.txt");
    const MessageBoxText message = { QMessageBox::Information, QStringLiteral("Skerrow"),
        QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File.\n\n")
            + path,
        path };

    bool answered = false;
    answerWhenShown<QMessageBox>([&](QMessageBox *box) {
        answered = true;
        // Keyboard focus exists only in an active window, and the checks and key presses below go
        // through focusWidget().
        QVERIFY(QTest::qWaitForWindowActive(box));
        QCOMPARE(box->text(), message.text);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->buttons().size(), 2);
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        // A custom button has no standard button code to ask for, so it is found by its object
        // name.
        auto *openResults = box->findChild<QPushButton *>(QStringLiteral("openResults"));
        QVERIFY(ok);
        QVERIFY(openResults);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(openResults->text(), QStringLiteral("Open Results"));
        QCOMPARE(box->defaultButton(), ok);
        QCOMPARE(box->escapeButton(), ok);
        QVERIFY(!openResults->isDefault());
        QCOMPARE(QApplication::focusWidget(), ok);
        switch (how) {
        case BoxAnswer::ReturnKey:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case BoxAnswer::EscapeKey:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case BoxAnswer::CloseBox: {
            QCloseEvent request;
            // Sent to the window handle, the way a close request from the window system arrives,
            // instead of calling close() on the widget.
            QCoreApplication::sendEvent(box->windowHandle(), &request);
            break;
        }
        case BoxAnswer::ClickOk:
            QTest::mouseClick(ok, Qt::LeftButton);
            break;
        case BoxAnswer::ClickOpenResults:
            QTest::mouseClick(openResults, Qt::LeftButton);
            break;
        case BoxAnswer::TabAndSpace:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Space presses whichever button has the focus, so the move by Tab is confirmed first.
            QCOMPARE(QApplication::focusWidget(), openResults);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            break;
        }
    });
    const MessageAnswer given = QtForm1Platform().showMessage(&window, message);
    QVERIFY(answered);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(given, answer);
}

void TestQtForm1Platform::openFileAsksTheDesktopToOpenTheFile_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain name") << "EmailsFoundFile.txt";
    // Characters that mean something in a URL must reach the desktop as part of the path.
    QTest::newRow("space, hash, percent and question mark") << "my results #2 100% ?.txt";
    QTest::newRow("beyond ASCII") << QStringLiteral("r\u00e9sultats \u00fc.txt");
}

void TestQtForm1Platform::openFileAsksTheDesktopToOpenTheFile()
{
    QFETCH(QString, name);

    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Must exist before openFile is called and outlive it. The handler is called directly, so the
    // URL is already recorded when openFile returns, with no event loop run in between.
    const UrlCatcher desktop(QStringLiteral("file"));

    QVERIFY(QtForm1Platform().openFile(path));
    QCOMPARE(desktop.opened.size(), 1);
    const QUrl url = desktop.opened.first();
    QVERIFY(url.isLocalFile());
    // The round trip shows that the name was encoded as a path. Parsed as URL text, "my results #2
    // 100% ?.txt" would lose everything from the hash on to the fragment, leaving a path that ends
    // in "my results ".
    QCOMPARE(url.toLocalFile(), path);
}

void TestQtForm1Platform::chooseOpenFileOffersTheCurrentName_data()
{
    QTest::addColumn<bool>("offerFirst"); // false: nothing confirmed before
    QTest::addColumn<QString>("answer"); // "first", "second" or "cancel"
    QTest::addColumn<QString>("chosen"); // "first", "second" or "" for nothing

    QTest::newRow("first time, confirmed") << false << "second"
                                           << "second";
    QTest::newRow("first time, cancelled") << false << "cancel"
                                           << "";
    QTest::newRow("earlier file confirmed again") << true << "first"
                                                  << "first";
    // Here the dialog opens with first.txt in its name field, second.txt is selected instead, and
    // the full path of second.txt must come back.
    QTest::newRow("other file confirmed") << true << "second"
                                          << "second";
    QTest::newRow("cancelled") << true << "cancel"
                               << "";
}

void TestQtForm1Platform::chooseOpenFileOffersTheCurrentName()
{
    QFETCH(bool, offerFirst);
    QFETCH(QString, answer);
    QFETCH(QString, chosen);

    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("first.txt"));
    const QString second = folder.filePath(QStringLiteral("second.txt"));
    // Both files must exist, because a dialog in ExistingFile mode does not accept the name of a
    // missing one.
    for (const QString &path : { first, second }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto pathOf = [&](const QString &name) {
        return name == QLatin1String("first") ? first
            : name == QLatin1String("second") ? second
                                              : QString();
    };

    QWidget window;
    window.show();
    bool answered = false;
    answerWhenShown<QFileDialog>([&](QFileDialog *dialog) {
        answered = true;
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        // This is the object name of the name field in Qt's own widget dialog, so the check
        // depends on that dialog being used and not a native one.
        const auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameField);
        if (offerFirst) {
            // The path offered is split by the dialog: the bare name goes to the field, and the
            // folder becomes the current directory.
            QCOMPARE(nameField->text(), QStringLiteral("first.txt"));
            QCOMPARE(dialog->directory().absolutePath(), folder.path());
        } else {
            QCOMPARE(nameField->text(), QString());
        }
        if (answer == QLatin1String("cancel")) {
            dialog->reject();
        } else {
            dialog->selectFile(pathOf(answer));
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so QFileDialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept(); // checks the file as a user's OK does
        }
    });
    const std::optional<QString> result
        = QtForm1Platform().chooseOpenFile(&window, offerFirst ? first : QString());
    QVERIFY(answered);
    // A cancelled dialog must give no value at all, which is distinct from an empty name.
    if (chosen.isEmpty()) {
        QCOMPARE(result, std::nullopt);
    } else {
        QVERIFY(result.has_value());
        QCOMPARE(*result, pathOf(chosen));
    }
}

void TestQtForm1Platform::clipboardTextIsThePlainText_data()
{
    QTest::addColumn<QString>("plain"); // null: no plain text on the clipboard
    QTest::addColumn<QString>("html"); // null: no rich text on the clipboard
    QTest::addColumn<QString>("text");

    QTest::newRow("plain text with line breaks")
        << "a@example.com\r\nb@example.org\rc@example.net\n"
        << QString() << "a@example.com\r\nb@example.org\rc@example.net\n";
    QTest::newRow("plain and rich text") << "a@example.com"
                                         << "<b>a@example.com</b>"
                                         << "a@example.com";
    // Rich text is not converted: with no plain text present the result is an empty string, not
    // the text between the tags.
    QTest::newRow("rich text only") << QString() << "<b>a@example.com</b>"
                                    << "";
    QTest::newRow("nothing") << QString() << QString() << "";
}

void TestQtForm1Platform::clipboardTextIsThePlainText()
{
    QFETCH(QString, plain);
    QFETCH(QString, html);
    QFETCH(QString, text);

    auto *data = new QMimeData;
    // The test is for null, not empty: a null cell leaves that format out of the clipboard data
    // altogether.
    if (!plain.isNull())
        data->setText(plain);
    if (!html.isNull())
        data->setHtml(html);
    // The clipboard takes ownership of the data, so it is not deleted here. Each call replaces the
    // whole content, so nothing remains from the row before.
    QGuiApplication::clipboard()->setMimeData(data);

    const std::optional<QString> read = QtForm1Platform().clipboardText();
    // A clipboard without plain text still counts as read: the optional holds an empty string.
    // QString compares null and empty as equal, so the next check accepts either.
    QVERIFY(read.has_value());
    QCOMPARE(*read, text);
}

// The macro supplies main() with the application object that widgets need. The moc output is
// included below because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestQtForm1Platform)
#include "tst_qtform1platform.moc"
