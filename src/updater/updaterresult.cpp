/*
 * Supplies the translated wording that stopped() puts into its result.
 */
#include "updaterresult.h"

QString UpdaterResult::stoppedText()
{
    return tr("Update was stopped manually.");
}
