// The update check offered when the main window is first shown.

#include "gui/mainwindow/MainWindow.h"

void MainWindow::CheckForUpdatesAtStart()
{
    update::OfferAutomaticCheck(*m_updater, static_cast<QWidget*>(this));
}
