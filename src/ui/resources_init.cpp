/*
 * Runs Qt's resource initialiser on the first call only, guarded by a static flag.
 */
#include "ui/resources_init.h"

#include <QtGlobal>

static void init_resources_outside_namespace()
{
    Q_INIT_RESOURCE(resources);
}

void init_boxwright_resources()
{
    static bool done = false;
    if (!done) {
        init_resources_outside_namespace();
        done = true;
    }
}
