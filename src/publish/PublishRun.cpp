// The publish run started by Publish and Publish All.

#include "publish/CPDFRights.h"

void TForm1::ButtOKClick(QObject* /*sender*/)
{
    SaveSettings();
}
