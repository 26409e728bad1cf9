// The window as it opens: its controls, their places at any font, the keyboard, the names
// screen readers and the desktop know it by.

#include "form1fixture.h"

#include <applicationidentity.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace {

struct DesignedControl
{
    const char *name;
    QRect pixels; // at 96 dots per inch, in the design's own font
};

// The visible controls and their places at 15 twips to the pixel.
const DesignedControl visibleControls[] = {
    { "Label1", QRect(8, 0, 40, 13) },
    { "txtdel", QRect(56, 0, 25, 19) },
    { "Label2", QRect(104, 0, 35, 13) },
    { "txtbefore", QRect(160, 0, 41, 19) },
    { "Command3", QRect(0, 24, 65, 25) },
    { "Command1", QRect(72, 24, 73, 25) },
    { "Command4", QRect(152, 24, 89, 25) },
    { "chkstraight", QRect(8, 56, 169, 17) },
    { "Command2", QRect(184, 56, 57, 25) },
};

const QSize clientPixels(244, 85);

} // namespace

class TestForm1Layout : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    // The window as it opens.
    void controlsShowTheirCaptionsAndInitialValues_data();
    void controlsShowTheirCaptionsAndInitialValues();
    void onlyTheNineControlsAreShown();
    void isAFixedSizeToolWindowWithACloseBoxOnly();
    void opensCentredOnTheScreen();
    void showsTheProgramIcon();
    void focusStartsOnGetEmailsAndTabFollowsTheTabOrder();
    void enterAndEscapeRunNoCommand();

    // Sizes in proportion.
    void layoutGrowsWithTheFontAndKeepsItsProportions_data();
    void layoutGrowsWithTheFontAndKeepsItsProportions();

    // What screen readers and the desktop are told.
    void labelsNameTheirBoxes_data();
    void labelsNameTheirBoxes();
    void noCaptionHasAnAccessKey();
    void theWindowCarriesTheNamesOfItsMenuEntry();
};

void TestForm1Layout::controlsShowTheirCaptionsAndInitialValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "Label1" << QByteArray("QLabel") << "Delimiter";
    QTest::newRow("txtdel") << "txtdel" << QByteArray("QLineEdit") << "::";
    QTest::newRow("Label2") << "Label2" << QByteArray("QLabel") << "Split By";
    QTest::newRow("txtbefore") << "txtbefore" << QByteArray("QLineEdit") << " ";
    QTest::newRow("Command3") << "Command3" << QByteArray("QPushButton") << "Get File";
    QTest::newRow("Command1") << "Command1" << QByteArray("QPushButton") << "Get Emails";
    QTest::newRow("Command4") << "Command4" << QByteArray("QPushButton") << "Do Clipboard";
    QTest::newRow("chkstraight") << "chkstraight" << QByteArray("QCheckBox")
                                 << "No Delimiter Just Straight Down";
    QTest::newRow("Command2") << "Command2" << QByteArray("QPushButton") << "Close";
}

void TestForm1Layout::controlsShowTheirCaptionsAndInitialValues()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QString, text);

    Window window;
    QCOMPARE(window.form1->windowTitle(), QStringLiteral("Skerrow"));
    const auto *control = window.form1->findChild<QWidget *>(name);
    QVERIFY(control);
    QVERIFY(control->inherits(kind));
    QCOMPARE(control->property("text").toString(), text);
    QVERIFY(control->isVisible());
    if (const auto *box = qobject_cast<const QCheckBox *>(control))
        QCOMPARE(box->checkState(), Qt::Unchecked);
    if (const auto *button = qobject_cast<const QPushButton *>(control)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
}

void TestForm1Layout::onlyTheNineControlsAreShown()
{
    Window window;
    QStringList shown;
    for (const QWidget *child : window.form1->findChildren<QWidget *>())
        if (child->isVisible() && child->parentWidget() == window.form1.get())
            shown.append(child->objectName());
    shown.sort();
    QStringList expected;
    for (const DesignedControl &designed : visibleControls)
        expected.append(QLatin1String(designed.name));
    expected.sort();
    QCOMPARE(shown, expected);

    // Nothing else may take up room in the window: every visible control lies inside it.
    const QRect client = window.form1->rect();
    for (const DesignedControl &designed : visibleControls) {
        const QWidget *control = window.control<QWidget>(designed.name);
        QVERIFY2(client.contains(control->geometry()), designed.name);
    }
}

void TestForm1Layout::isAFixedSizeToolWindowWithACloseBoxOnly()
{
    Window window;
    const Qt::WindowFlags flags = window.form1->windowFlags();
    QCOMPARE(window.form1->windowType(), Qt::Tool); // a tool window has no taskbar entry
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(window.form1->minimumSize(), window.form1->size());
    QCOMPARE(window.form1->maximumSize(), window.form1->size());
}

void TestForm1Layout::opensCentredOnTheScreen()
{
    Window window;
    const QRect screen = window.form1->screen()->availableGeometry();
    const QPoint offset = window.form1->geometry().center() - screen.center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
        qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
}

void TestForm1Layout::showsTheProgramIcon()
{
    Window window;
    const QIcon icon = window.form1->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY2(sizes.contains(QSize(16, 16)), "no 16 x 16 image");
    QVERIFY2(sizes.contains(QSize(32, 32)), "no 32 x 32 image");

    // Every pixel is transparent or one of the 16 colours of the standard palette, and both
    // images show something on a transparent background.
    const QList<QRgb> palette = {
        0x000000,
        0x800000,
        0x008000,
        0x808000,
        0x000080,
        0x800080,
        0x008080,
        0xC0C0C0,
        0x808080,
        0xFF0000,
        0x00FF00,
        0xFFFF00,
        0x0000FF,
        0xFF00FF,
        0x00FFFF,
        0xFFFFFF,
    };
    for (const int side : { 16, 32 }) {
        const QImage image
            = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(side, side));
        int transparent = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0) {
                    ++transparent;
                    continue;
                }
                QCOMPARE(qAlpha(pixel), 255);
                QVERIFY2(palette.contains(pixel & 0xFFFFFF),
                    qPrintable(QStringLiteral("pixel %1,%2 of the %3 image is #%4")
                                   .arg(x)
                                   .arg(y)
                                   .arg(side)
                                   .arg(pixel & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
                colours.insert(pixel & 0xFFFFFF);
            }
        }
        QVERIFY(transparent > 0);
        // White sheet and envelope, black lines, grey shadows, the blue stamp.
        for (const QRgb colour : { 0xFFFFFFu, 0x000000u, 0x808080u, 0x0000FFu })
            QVERIFY2(colours.contains(colour), qPrintable(QString::number(colour, 16)));
    }
}

void TestForm1Layout::focusStartsOnGetEmailsAndTabFollowsTheTabOrder()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(window.form1.get()));
    QCOMPARE(QApplication::focusWidget(), window.control<QWidget>("Command1"));

    const QStringList forward
        = { "Command2", "Command3", "txtdel", "txtbefore", "Command4", "chkstraight", "Command1" };
    QStringList visited;
    for (int step = 0; step < forward.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, forward);

    QStringList backward;
    for (int step = 0; step < forward.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        backward.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward,
        QStringList({ "chkstraight", "Command4", "txtbefore", "txtdel", "Command3", "Command2",
            "Command1" }));
}

void TestForm1Layout::enterAndEscapeRunNoCommand()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(window.form1.get()));
    for (const char *name : { "txtdel", "txtbefore", "chkstraight" }) {
        QWidget *control = window.control<QWidget>(name);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Return);
        QTest::keyClick(control, Qt::Key_Enter);
        QTest::keyClick(control, Qt::Key_Escape);
    }
    // "Get Emails" would have asked for a file, "Do Clipboard" would have read the clipboard.
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.fake->clipboardReads, 0);
    QCOMPARE(window.fake->offeredNames, QStringList());
    QVERIFY(window.form1->isVisible());
}

void TestForm1Layout::layoutGrowsWithTheFontAndKeepsItsProportions_data()
{
    QTest::addColumn<QFont>("font");

    QTest::newRow("platform font") << QApplication::font();
    QFont large = QApplication::font();
    large.setPixelSize(26);
    QTest::newRow("large font") << large;
    QFont small = QApplication::font();
    small.setPixelSize(7);
    QTest::newRow("small font") << small;
}

void TestForm1Layout::layoutGrowsWithTheFontAndKeepsItsProportions()
{
    QFETCH(QFont, font);
    QApplication::setFont(font);
    Window window;

    // One factor for everything, read off the window's width.
    const qreal scale = window.form1->width() / qreal(clientPixels.width());
    QVERIFY(scale >= 1.0);
    QVERIFY(qAbs(window.form1->height() - clientPixels.height() * scale) <= 1.0);

    for (const DesignedControl &designed : visibleControls) {
        const QWidget *control = window.control<QWidget>(designed.name);
        QVERIFY2(control, designed.name);
        const QRect actual = control->geometry();
        const QRectF expected(designed.pixels.x() * scale, designed.pixels.y() * scale,
            designed.pixels.width() * scale, designed.pixels.height() * scale);
        const auto near = [](int a, qreal b) { return qAbs(a - b) <= 1.0; };
        QVERIFY2(near(actual.left(), expected.left()) && near(actual.top(), expected.top())
                && near(actual.x() + actual.width(), expected.right())
                && near(actual.y() + actual.height(), expected.bottom()),
            qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, scale %6")
                           .arg(QLatin1String(designed.name))
                           .arg(actual.x())
                           .arg(actual.y())
                           .arg(actual.width())
                           .arg(actual.height())
                           .arg(scale)));

        // Every caption fits its control.
        const QFontMetrics metrics = control->fontMetrics();
        if (const auto *button = qobject_cast<const QPushButton *>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect contents
                = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            QVERIFY2(contents.width() >= metrics.horizontalAdvance(button->text())
                    && contents.height() >= metrics.height(),
                designed.name);
        } else if (qobject_cast<const QLineEdit *>(control)) {
            QVERIFY2(control->minimumSizeHint().height() <= actual.height(), designed.name);
        } else {
            const QSize needed = control->minimumSizeHint();
            QVERIFY2(needed.width() <= actual.width() && needed.height() <= actual.height(),
                designed.name);
        }
    }

    // The edges that line up in the design line up on the screen.
    const QRect getFile = window.control<QWidget>("Command3")->geometry();
    const QRect doClipboard = window.control<QWidget>("Command4")->geometry();
    const QRect close = window.control<QWidget>("Command2")->geometry();
    QCOMPARE(getFile.left(), 0);
    QCOMPARE(doClipboard.right(), close.right());
    QCOMPARE(window.control<QWidget>("Label1")->x(), window.control<QWidget>("chkstraight")->x());
    for (const char *name : { "Label1", "txtdel", "Label2", "txtbefore" })
        QCOMPARE(window.control<QWidget>(name)->y(), 0);

    // A font small enough for the design gives the design's own pixels.
    if (QTest::currentDataTag() == QByteArray("small font")) {
        QCOMPARE(window.form1->size(), clientPixels);
        for (const DesignedControl &designed : visibleControls)
            QCOMPARE(window.control<QWidget>(designed.name)->geometry(), designed.pixels);
    }
}

void TestForm1Layout::labelsNameTheirBoxes_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QString>("name");

    QTest::newRow("Delimiter") << QByteArray("Label1") << QByteArray("txtdel") << "Delimiter";
    QTest::newRow("Split By") << QByteArray("Label2") << QByteArray("txtbefore") << "Split By";
}

void TestForm1Layout::labelsNameTheirBoxes()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, box);
    QFETCH(QString, name);

    Window window;
    QLineEdit *edit = window.control<QLineEdit>(box.constData());
    QVERIFY(edit);
    QCOMPARE(window.control<QLabel>(label.constData())->buddy(), edit);
    // What a screen reader says for the box.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// No caption gives an access key: Alt with any letter of any caption runs no command and moves
// the focus nowhere.
void TestForm1Layout::noCaptionHasAnAccessKey()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(window.form1.get()));
    QWidget *start = window.control<QWidget>("Command1");
    QCOMPARE(QApplication::focusWidget(), start);

    QSet<QChar> letters;
    for (const char *name :
        { "Label1", "Label2", "Command3", "Command1", "Command4", "chkstraight", "Command2" }) {
        QWidget *control = window.control<QWidget>(name);
        QVERIFY2(control, name);
        QString caption;
        if (const auto *label = qobject_cast<QLabel *>(control))
            caption = label->text();
        else if (const auto *button = qobject_cast<QAbstractButton *>(control))
            caption = button->text();
        QVERIFY2(!caption.contains(u'&'), name);
        QVERIFY2(QKeySequence::mnemonic(caption).isEmpty(), name);
        for (const QChar letter : caption) {
            if (letter.isLetter())
                letters.insert(letter.toUpper());
        }
    }
    for (const QChar letter : letters) {
        QTest::keyClick(QApplication::focusWidget(), letter.toLatin1(), Qt::AltModifier);
        QVERIFY2(QApplication::focusWidget() == start, qPrintable(QString(letter)));
    }
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.fake->clipboardReads, 0);
    QCOMPARE(window.fake->offeredNames, QStringList());
    QVERIFY(window.form1->isVisible());
    QCOMPARE(window.control<QCheckBox>("chkstraight")->isChecked(), false);
}

// Docks and launchers show a window as the menu entry whose file name is the window's
// application id (Wayland) or whose StartupWMClass is the class of its WM_CLASS (X11, where Qt
// writes the application name as the class).
void TestForm1Layout::theWindowCarriesTheNamesOfItsMenuEntry()
{
    const QString entryPath = QStringLiteral(SKERROW_DESKTOP_FILE);
    const QByteArray entry = readFile(entryPath);
    QVERIFY2(!entry.isEmpty(), qPrintable(entryPath));
    QByteArray startupClass;
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("StartupWMClass="))
            startupClass = line.mid(int(qstrlen("StartupWMClass=")));
    }
    QVERIFY2(!startupClass.isEmpty(), "the menu entry names no StartupWMClass");

    QCoreApplication::setApplicationName(QStringLiteral("renamed-executable"));
    setApplicationIdentity();
    QCOMPARE(QGuiApplication::desktopFileName() + QLatin1String(".desktop"),
        QFileInfo(entryPath).fileName());
    QCOMPARE(QCoreApplication::applicationName(), QString::fromUtf8(startupClass));
}

QTEST_MAIN(TestForm1Layout)
#include "tst_form1layout.moc"
