#include "devicesettings.h"

#include <QSettings>

namespace {

const char kSettingsFile[] = "sets.ini";

// A value that is missing, not a number or out of byte range falls back to
// the default: a wrong guard byte would only make the device ignore us.
QString textSetting(const char* key)
{
    QSettings settings(QLatin1String(kSettingsFile), QSettings::IniFormat);
    return settings.value(QLatin1String("devices/") + QLatin1String(key)).toString();
}

quint8 byteSetting(const char* key, quint8 fallback)
{
    bool ok = false;
    const uint value = textSetting(key).toUInt(&ok, 0);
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

int DeviceSettings::restartWaitMs(int fallback)
{
    // A day at most: beyond that the number is a typing error.
    constexpr double kLongestSeconds = 24 * 3600;
    bool ok = false;
    const double seconds = textSetting("restartWaitSeconds").toDouble(&ok);
    return ok && seconds > 0 && seconds <= kLongestSeconds ? qRound(seconds * 1000) : fallback;
}
