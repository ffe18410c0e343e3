#include "devicesettings.h"

#include <QSettings>

namespace {

const char kSettingsFile[] = "sets.ini";

// A value that is missing, not a number or out of byte range falls back to
// the default: a wrong guard byte would only make the device ignore us.
quint8 byteSetting(const char* key, quint8 fallback)
{
    QSettings settings(QLatin1String(kSettingsFile), QSettings::IniFormat);
    bool ok = false;
    const uint value =
        settings.value(QLatin1String("devices/") + QLatin1String(key)).toString().toUInt(&ok, 0);
    return ok && value <= 0xFF ? static_cast<quint8>(value) : fallback;
}

} // namespace

quint8 DeviceSettings::tunexResetGuard()
{
    return byteSetting("tunexResetGuard", kDefaultTunexResetGuard);
}

quint8 DeviceSettings::pxKadeBootGuard()
{
    return byteSetting("pxKadeBootGuard", kDefaultPxKadeBootGuard);
}
