// The model name of a device from the strings its USB descriptors or its
// driver report: the HID serial-number string, which encodes the model, and a
// serial port's product description; then the model value of the query.
#include "core/firmwarequery.h"
#include "devinfo/kvdeviceinfo.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString product = QString::fromStdString(input.ConsumeRandomLengthString(64));
    const QString serial = QString::fromStdString(input.ConsumeRandomLengthString(64));

    const KvDeviceInfo hid(KvDeviceInfo::HID, product, serial, KvDeviceInfo::kApplicationVid,
                           KvDeviceInfo::kApplicationPid);
    const QString name = KvDeviceInfo::deviceName(hid);
    if (name.isEmpty())
        std::abort();
    // A long serial number names the model by its first four characters
    // only; the rest is the unit's number.
    if (serial.size() > 8) {
        const KvDeviceInfo sameModel(KvDeviceInfo::HID, product,
                                     serial.left(4) + QStringLiteral("00000"),
                                     KvDeviceInfo::kApplicationVid, KvDeviceInfo::kApplicationPid);
        if (KvDeviceInfo::deviceName(sameModel) != name)
            std::abort();
    }
    const QString shown = KvDeviceInfo::externalSerial(hid);
    if (serial.size() > 8 ? shown != serial.mid(4, 5)
                          : shown != QStringLiteral("Unknown ") + serial)
        std::abort();

    const KvDeviceInfo port(KvDeviceInfo::Serial, product, QStringLiteral("/dev/ttyUSB0"));
    if (KvDeviceInfo::deviceName(port) != product)
        std::abort();

    for (const QString& model : {name, product}) {
        const QString value = FirmwareQuery::modelValue(model);
        if (value.contains(QLatin1Char(' ')) || value.contains(QLatin1Char('-')) ||
            value != value.toLower())
            std::abort();
    }
    return 0;
}
