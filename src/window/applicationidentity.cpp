/*
 * Stores two compile-time strings in Qt's process-wide settings, replacing earlier values.
 */
#include "applicationidentity.h"

#include <QGuiApplication>

void setApplicationIdentity()
{
    QGuiApplication::setDesktopFileName(QStringLiteral(SKERROW_APP_ID));
    QCoreApplication::setApplicationName(QStringLiteral(SKERROW_WM_CLASS));
}
