#include "gui/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must stand outside any namespace.
static void InitWriterResources()
{
    Q_INIT_RESOURCE(jxdwriter);
}

void LoadWriterResources()
{
    static const bool loaded = (InitWriterResources(), true);
    (void)loaded;
}
