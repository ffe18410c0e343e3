// A core file that reaches up into the updaters: the layering check must
// name it.
#include "updater/firmwareupdater.h"
