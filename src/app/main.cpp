#include <form1.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(SKERROW_APP_ID));
    Form1 form1;
    form1.show();
    return application.exec();
}
