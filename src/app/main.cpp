/*
 * Shows one form and returns the event loop's result as exit status.
 */
#include <applicationidentity.h>
#include <form1.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setApplicationIdentity();
    Form1 form1;
    form1.show();
    return application.exec();
}
