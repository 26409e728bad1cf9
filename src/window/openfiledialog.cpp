/*
 * Passes the remembered name to the platform's chooser, replacing it only when a path comes back.
 */
#include "openfiledialog.h"

#include "form1platform.h"

void OpenFileDialog::showOpen(QWidget *parent)
{
    if (const std::optional<QString> chosen = m_platform.chooseOpenFile(parent, m_fileName))
        m_fileName = *chosen;
}
