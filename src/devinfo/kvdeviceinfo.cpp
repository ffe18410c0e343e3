/*
 * Lists the attached devices and derives model names and short serial numbers from full ones. HID
 * records come from hidapi, one vendor and product pair at a time. Serial records come from two
 * passes over one port list: the FTDI converters, then the PX-Kade ports that answer. That port
 * list is shared by all callers and kept until the device nodes change. Naming uses fixed tables,
 * first by the leading four digits of the serial number and then by its family digit and the three
 * characters after it.
 */
#include "kvdeviceinfo.h"

#include "devinfo/devicekinds.h"
#include "devinfo/serialportlist.h"
#include "devinfo/systemdevices.h"
#include "ftdi/ftdiinfo.h"

#include <QHash>
#include <QMutex>
#include <QSerialPort>

#include <hidapi.h>

namespace {

// Serial numbers of this length or shorter carry no model information.
constexpr int kShortSerialLength = 8;

// The type is registered once, before main runs, so that queued signals and
// QVariants can carry records from the start.
const int kMetaTypeId = qRegisterMetaType<KvDeviceInfo>("KvDeviceInfo");

// Text that is not a number gives 0, which is neither a listed prefix nor a family digit, so
// deviceName ends at "Unknown" for it.
int leadingNumber(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// An unlisted prefix gives an empty string, which deviceName takes as the signal to go on to the
// family tables.
QString nameFromPrefix(int prefix)
{
    static const QHash<int, QString> prefixes = {
        {1016, "Ostrand CTA"},
        {1800, "Pairo"},
        {1801, "PAIRO U"},
        {4003, "NX-3300 ORBIT"},
        {4115, "NX-1700 ORBIT SE"},
        {4500, "Wand 520"},
        {4999, "Wand Ultra"},
        {5002, "Deckhand Supply"},
        {5003, "Deckhand Supply 640"},
        {6405, "QVc16e"},
        {6408, "QV3d18"},
        {6410, "QV16b3"},
        {6421, "QVd27f"},
        {6426, "QV27c4"},
        {6429, "QV5af7"},
        {6433, "QV6b08"},
        {6434, "QV9e3b"},
        {6443, "QV8d2a"},
        {6451, "QV49e6"},
        {6452, "QVaf4c"},
        {6454, "QV05a2"},
        {6462, "QV7a3b"},
        {6467, "QV1c07"},
        {6473, "QV5e29"},
        {6475, "QVb05d"},
        {6487, "QV7c19"},
        {6490, "QV38d5"},
        {6492, "QVf491"},
        {6494, "QV9b4c"},
        {6498, "QVe380"},
    };
    return prefixes.value(prefix);
}

const QHash<QString, QString>& analyzerTable()
{
    static const QHash<QString, QString> analyzers = {
        {"550", "65 ORBIT"},   {"551", "65 ORBIT"},     {"350", "45 ORBIT"},  {"351", "45 ORBIT"},
        {"230", "260 ORBIT"},  {"232", "260 ORBIT"},    {"650", "680 ORBIT"}, {"015", "1700 ORBIT"},
        {"002", "2400 ORBIT"}, {"998", "Brandle 3900"},
    };
    return analyzers;
}

// A key missing from the table leaves the bare "NX-"; family4Name therefore checks the key before
// it calls this.
QString analyzerName(const QString& key)
{
    return QStringLiteral("NX-") + analyzerTable().value(key);
}

QString interfaceName(const QString& key)
{
    // This name takes no "PX-" in front, so it returns before the table is used.
    if (key == QLatin1String("998"))
        return QStringLiteral("Brandle 3900");
    static const QHash<QString, QString> interfaces = {{"080", "Tavo"}, {"051", "Kade"}};
    return QStringLiteral("PX-") + interfaces.value(key);
}

QString family4Name(const QString& key)
{
    static const QHash<QString, QString> family4 = {
        {"230", "Wand 260"}, {"600", "Wand Plus"},    {"001", "Vorn II"},
        {"005", "Glance"},   {"004", "Glance E-Ink"},
    };
    // The family's own table goes first because keys overlap: "230" is "Wand 260" here but "260
    // ORBIT" among the analyzers. Key "650" is only in the analyzer table and gives "NX-680
    // ORBIT".
    if (family4.contains(key))
        return family4.value(key);
    if (analyzerTable().contains(key))
        return analyzerName(key);
    return QStringLiteral("Unknown");
}

// The PX-Kade's own USB CDC port.
constexpr quint16 kPxKadeVid = 0x0483;
constexpr quint16 kPxKadePid = 0xA1DF;
constexpr int kPxKadeSerialLength = 9;

// FTDI descriptions carry the maker's name in front of the model.
const char* const kMakerPrefix = "Korvelant ";

// hidapi leaves a null pointer for a string it could not get, and fromWCharArray would read
// through it to find the length.
QString fromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

bool isPxKadeCandidate(const SerialPortEntry& port)
{
    // Checked from the list entry alone, so that pxKadeAnswers opens no port of another device.
    // The mark may stand anywhere in the nine characters.
    return port.vendorId == kPxKadeVid && port.productId == kPxKadePid &&
           port.serialNumber.size() == kPxKadeSerialLength &&
           port.serialNumber.contains(QLatin1String(DeviceKinds::kPxKadeSerialMark));
}

// A PX-Kade running its application raises its modem lines; a port that is
// busy or silent is not offered.
bool pxKadeAnswers(const QString& portName)
{
    QSerialPort port;
    port.setPortName(portName);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    // The line signals can only be read from an open port, so a failed open must end the test
    // first.
    const bool present = port.open(QIODevice::ReadWrite) && SerialPortList::hasLineSignals(port);
    port.close();
    return present;
}

// hidapi is initialised once for the run and never released: every
// enumeration would otherwise set up and tear down its system context again.
void initialiseHidApiOnce()
{
    // Initialising a function-local static is thread-safe, so two threads that enumerate for the
    // first time together still run hid_init once.
    static const int result = hid_init();
    Q_UNUSED(result)
}

// The system's port list walks every tty the system has, so it is read again
// only when the device nodes changed since the last read. Updaters may
// enumerate from a thread of their own.
QList<SerialPortEntry> currentPorts()
{
    static QMutex mutex;
    static QByteArray lastFingerprint;
    static QList<SerialPortEntry> lastPorts;
    // Taken before the ports are read: if a node appears in between, the next fingerprint differs
    // and the list is read again. In the opposite order an old list could be stored under a new
    // fingerprint.
    const QByteArray fingerprint = SystemDevices::nodesFingerprint();
    // Guards the stored fingerprint and list as a pair. It is held during the read, so a second
    // thread waits and can then reuse the result.
    QMutexLocker locker(&mutex);
    // An empty fingerprint says nothing about changes, so the list is then read on every call.
    if (fingerprint.isEmpty() || fingerprint != lastFingerprint) {
        lastPorts = SerialPortList::availablePorts();
        lastFingerprint = fingerprint;
    }
    return lastPorts;
}

} // namespace

QList<KvDeviceInfo> KvDeviceInfo::availableDevices(InterfaceType type)
{
    switch (type) {
    case HID:
        // Devices already in their bootloader come first.
        return availableHID(kBootloaderVid, kBootloaderPid) +
               availableHID(kApplicationVid, kApplicationPid);
    case Serial:
        return availableSerial();
    }
    return {};
}

QList<KvDeviceInfo> KvDeviceInfo::availableHID(quint16 vid, quint16 pid)
{
    QList<KvDeviceInfo> devices;
    initialiseHidApiOnce();
    // Null when nothing matches; the loop is then skipped and freeing null does nothing. The
    // entries belong to the chain, so their strings must be copied before it is freed.
    hid_device_info* const chain = hid_enumerate(vid, pid);
    for (const hid_device_info* entry = chain; entry; entry = entry->next) {
        KvDeviceInfo device(HID, fromWide(entry->product_string), fromWide(entry->serial_number),
                            vid, pid);
        device.setUsbPortPath(SystemDevices::usbPortPath(QByteArray(entry->path)));
        devices.append(device);
    }
    hid_free_enumeration(chain);
    return devices;
}

QList<KvDeviceInfo> KvDeviceInfo::availableSerial()
{
    QList<KvDeviceInfo> devices;
    const QList<SerialPortEntry> ports = currentPorts();
    const QList<FtdiInfo::Info> ftdiPorts = FtdiInfo::info(ports);
    for (const FtdiInfo::Info& ftdi : ftdiPorts) {
        QString name = ftdi.portInfo;
        // "Korvelant NX-1700" becomes "NX-1700"; a description without the maker's name stays as
        // it is.
        name.remove(QLatin1String(kMakerPrefix), Qt::CaseSensitive);
        devices.append(KvDeviceInfo(Serial, name, ftdi.portName));
    }
    for (const SerialPortEntry& port : ports) {
        if (isPxKadeCandidate(port) && pxKadeAnswers(port.portName))
            devices.append(KvDeviceInfo(Serial, DeviceKinds::kPxKadeName, port.portName));
    }
    return devices;
}

QString KvDeviceInfo::usbSerialOfPort(const QString& portName)
{
    const QList<SerialPortEntry> ports = currentPorts();
    for (const SerialPortEntry& port : ports) {
        if (port.portName == portName)
            return port.serialNumber;
    }
    return QString();
}

KvDeviceInfo::KvDeviceInfo(InterfaceType type, const QString& name, const QString& serial,
                           quint16 vid, quint16 pid)
    : m_name(name), m_serial(serial), m_type(type), m_vid(vid), m_pid(pid)
{
}

// Leaves the serial number empty and both USB ids at 0. Code that needs the unit's serial number
// looks it up by port name with usbSerialOfPort.
KvDeviceInfo::KvDeviceInfo(InterfaceType type, const QString& name, const QString& portName)
    : m_name(name), m_portName(portName), m_type(type)
{
}

QString KvDeviceInfo::deviceName(const KvDeviceInfo& dev)
{
    Q_UNUSED(kMetaTypeId)
    if (dev.type() == Serial)
        return dev.systemName();

    const QString serial = dev.serial();
    if (serial.size() <= kShortSerialLength)
        return QStringLiteral("Unknown ") + serial;

    // Full four-digit prefixes must go first: 4999 is "Wand Ultra", while the family 4 tables do
    // not list "999" and would give "Unknown".
    const QString byPrefix = nameFromPrefix(leadingNumber(serial.left(4)));
    if (!byPrefix.isEmpty())
        return byPrefix;

    // For "155012345" the prefix 1550 is not listed; family 1 with key "550" gives "NX-65 ORBIT".
    // For "5001..." family 5 with key "001" gives "TUNEX".
    const int family = leadingNumber(serial.left(1));
    const QString key = serial.mid(1, 3);
    switch (family) {
    case 1:
        return analyzerName(key);
    case 2:
        return interfaceName(key);
    case 4:
        return family4Name(key);
    case 5:
        return key == QLatin1String("001") ? QStringLiteral("TUNEX") : QStringLiteral("Unknown");
    default:
        return QStringLiteral("Unknown");
    }
}

QString KvDeviceInfo::externalSerial(const KvDeviceInfo& dev)
{
    const QString serial = dev.serial();
    // At least nine characters are certain here, so the five after the model digits exist:
    // "155012345" gives "12345".
    if (serial.size() > kShortSerialLength)
        return serial.mid(4, 5);
    return QStringLiteral("Unknown ") + serial;
}
