#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// The version query sent to the maker's firmware service, and the comparison
// of its answer with the device's own version.
namespace FirmwareQuery {

// The service's base address is the "server" key of this settings file in
// the current directory: scheme, host and path, ending in "/".
inline constexpr char kSettingsFile[] = "sets.ini";
inline constexpr char kServerKey[] = "server";
inline constexpr char kDefaultServer[] = "https://firmware.korvelant.com/fermlink/";
inline constexpr char kQueryPath[] = "getfirmware";
// Serial devices without a serial number shown, and devices without a
// revision, are reported with these.
inline constexpr char kUnknownSerialNumber[] = "130100000";
inline constexpr char kUnknownRevision[] = "1";

// The configured base address; the default when the setting is missing or is
// not an http or https address. A missing final "/" is added.
QUrl serverAddress();

// The values of one query, as they are sent.
struct Values
{
    QString model;      // model
    QString serial;     // sn
    QString revision;   // revision
    QString os;         // os
    QString cpu;        // cpu
    QString language;   // lang
    QString program;    // sw
    QString firmware;   // fw
    QString statistics; // info, sent only when not empty
    // False for a query made without a unit (a bundle fetched for a model):
    // it carries no serial number, revision or firmware version then.
    bool forUnit = true;
};

// The model value: the model name in lower case without "-" and blanks, and
// without its first "boot" ("NX-40 VORN BOOT" gives "nx40vorn").
QString modelValue(const QString& deviceName);

// The serial number: the USB serial-number string of a HID device as it is;
// for a serial device the number the page shows (serialLabel), or
// kUnknownSerialNumber when it shows none.
QString serialValue(const KvDeviceInfo& device, const QString& serialLabel);

// The operating system's display name, lower case, blanks as "-".
QString osValue(const QString& prettyProductName);

// All values for the chosen device, with the firmware version it reports, the
// system's OS, processor and language, and this program's version.
Values valuesFor(const KvDeviceInfo& device, const QString& serialLabel, const QString& revision,
                 quint32 firmwareMajor, quint32 firmwareMinor, const QByteArray& statistics);

// The values of a query for a model alone, without a unit: the model value
// of `model` (a model value already, or a model name as the wizard shows
// it), the system's values and this program's version.
Values valuesForModel(const QString& model);

// This program's version, as the query sends it.
QString programVersion();

// The query URL below server. Each value is encoded as a query value, so
// that "&", "#", "=", "+" or "%" inside it cannot add or change a parameter.
QUrl buildUrl(const QUrl& server, const Values& values);

// buildUrl(serverAddress(), valuesFor(...)): what the firmware source page sends.
QUrl versionQueryUrl(const KvDeviceInfo& device, const QString& serialLabel,
                     const QString& revision, quint32 firmwareMajor, quint32 firmwareMinor,
                     const QByteArray& statistics);

// Whether an image may serve the model with the firmware service's model
// value `model` ("nx65orbit"), where no device is at hand to ask: its magic
// designates that model, or, for a generic HID image, the first line of its
// name (without "-ORBIT") names it.
bool imageFitsModel(quint32 imageMagic, const QByteArray& imageName, const QString& model);

// True when the service's version is newer than the device's. Versions are
// "major.minor" and compared as numbers; a device version of another form
// ("unknown", "--") counts as older unless both texts are the same. A service
// version that is not exactly "major.minor" in decimal digits is never newer.
bool hasDeviceOldestVer(const QString& deviceVersion, const QString& internetVersion);

} // namespace FirmwareQuery
