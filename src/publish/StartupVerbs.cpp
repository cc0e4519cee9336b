// The start-up verbs: an administrative task carried out instead of showing
// the main window.

#include "publish/CPDFRights.h"

// True when a verb was carried out; the program then ends without showing
// the window.
bool TForm1::RunStartupVerb()
{
    return false;
}
