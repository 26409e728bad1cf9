#pragma once

#include "openfiledialog.h"
#include "scanmessages.h"
#include "scanprogress.h"

#include <scansettings.h>

#include <QString>
#include <QWidget>

#include <memory>

class Form1Platform;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The program's one window: the separator, the split text and the straight-down option
// for the scans, and the four commands.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    // A window that talks to the user through Qt's dialogs and keeps its files in the program
    // folder, or in the user's data folder when the program folder cannot be written.
    explicit Form1(QWidget *parent = nullptr);
    // A window that asks `platform` for dialogs and the clipboard and takes `folder` for the
    // program folder.
    Form1(
        std::unique_ptr<Form1Platform> platform, const QString &folder, QWidget *parent = nullptr);
    ~Form1() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A file dropped on the window is chosen as "Get File" chooses one. Every drag is taken
    // and judged on the drop, so that a refused one can say why.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void getFile();
    void getEmails();
    void doClipboard();

private:
    // Makes the open-file dialog's file the one "Get Emails" scans.
    void useChosenFile();
    // Tells on "Get Emails" and "Do Clipboard" which file each scans and where what they find
    // goes, as the scan would decide it now.
    void updateToolTips();

    // The two steps of "Do Clipboard": the grab takes the clipboard's text into m_grabbedText
    // and tells whether it could; the scan harvests that text.
    bool grabClipboardText();
    void scanGrabbedText();
    // Shows `message` over the window, and opens the results file it names when the user asks
    // for it with "Open Results".
    void showMessage(const MessageBoxText &message);
    // What the controls say a scan of `kind` should do.
    ScanSettings scanSettings(ScanKind kind) const;
    // Runs `job` away from the window's thread, with the progress dialog once it takes long,
    // while the window takes no input. `inputName` names what it scans in that dialog.
    ScanOutcome runScan(const QString &inputName, const ScanJob &job);

    std::unique_ptr<Form1Platform> m_platform;
    const QString m_folder; // the program folder; each scan decides where its files go

    QString searchfile; // the file "Get Emails" scans, as "Get File" or a drop chose it, or empty
    QString m_grabbedText; // the clipboard's text, as the last "Do Clipboard" took it
    OpenFileDialog m_openFileDialog;

    // The controls, named by role; each keeps its short name as its object name, by which tests
    // and accessibility tools find it.
    QLabel *separatorLabel;
    QLineEdit *separatorBox;
    QLabel *splitTextLabel;
    QLineEdit *splitTextBox;
    QPushButton *getFileButton;
    QPushButton *getEmailsButton;
    QPushButton *clipboardButton;
    QCheckBox *straightDownBox;
    QPushButton *closeButton;
};
