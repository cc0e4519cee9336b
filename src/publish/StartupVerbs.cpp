// The start-up verbs: an administrative task carried out instead of showing
// the main window.

#include "publish/CPDFRights.h"
#include "upgrade/BatchUpgradeVerb.h"

// True when a verb was carried out; the program then ends without showing
// the window.
bool TForm1::RunStartupVerb()
{
    if (m_parser->IsBatchUpgradeVerb()) {
        upgrade::RunBatchUpgradeVerb(*m_parser, *m_server, this);
        return true;
    }
    return false;
}
