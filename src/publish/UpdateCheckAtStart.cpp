// The update check offered when the main window is first shown.

#include "publish/CPDFRights.h"

void TForm1::CheckForUpdatesAtStart()
{
    update::OfferAutomaticCheck(*m_updater, static_cast<QWidget*>(this));
}
