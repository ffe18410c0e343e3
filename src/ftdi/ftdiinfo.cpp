#include "ftdiinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// The few declarations of FTDI's published D2XX interface that are used here.
using FtStatus = quint32;
using FtHandle = void*;
constexpr FtStatus kFtOk = 0;

struct FtDeviceListInfoNode
{
    quint32 flags;
    quint32 type;
    quint32 id;
    quint32 locId;
    char serialNumber[16];
    char description[64];
    FtHandle ftHandle;
};
static_assert(offsetof(FtDeviceListInfoNode, description) == 32,
              "the driver fills Description at byte 32 of each entry");
static_assert(sizeof(void*) != 8 || sizeof(FtDeviceListInfoNode) == 104,
              "64-bit entries of the device list are 104 bytes long");

#if defined(Q_OS_WIN) && defined(Q_PROCESSOR_X86_32)
#define FT_CALL __stdcall
#else
#define FT_CALL
#endif

using CreateDeviceInfoListFn = FtStatus(FT_CALL*)(quint32* count);
using GetDeviceInfoListFn = FtStatus(FT_CALL*)(FtDeviceListInfoNode* list, quint32* count);
using OpenFn = FtStatus(FT_CALL*)(int index, FtHandle* handle);
using GetComPortNumberFn = FtStatus(FT_CALL*)(FtHandle handle, qint32* comPort);
using CloseFn = FtStatus(FT_CALL*)(FtHandle handle);

// Base name of the driver library; QLibrary adds the platform's prefix and
// suffix ("ftd2xx.dll" on Windows, "libftd2xx.so" on Linux).
const char* const kDriverBaseName = "ftd2xx";

struct DriverApi
{
    CreateDeviceInfoListFn createDeviceInfoList = nullptr;
    GetDeviceInfoListFn getDeviceInfoList = nullptr;
    OpenFn open = nullptr;
    GetComPortNumberFn getComPortNumber = nullptr;
    CloseFn close = nullptr;

    bool resolve(QLibrary& library)
    {
        createDeviceInfoList =
            reinterpret_cast<CreateDeviceInfoListFn>(library.resolve("FT_CreateDeviceInfoList"));
        getDeviceInfoList =
            reinterpret_cast<GetDeviceInfoListFn>(library.resolve("FT_GetDeviceInfoList"));
        open = reinterpret_cast<OpenFn>(library.resolve("FT_Open"));
        getComPortNumber =
            reinterpret_cast<GetComPortNumberFn>(library.resolve("FT_GetComPortNumber"));
        close = reinterpret_cast<CloseFn>(library.resolve("FT_Close"));
        return createDeviceInfoList && getDeviceInfoList && open && getComPortNumber && close;
    }
};

bool isMakersAnalyzer(const QString& description)
{
    return description.contains(QLatin1String("Korvelant")) &&
           description.contains(QLatin1String("NX"));
}

// FTDI's USB vendor id, shown by the system for every port of its converters.
constexpr quint16 kFtdiVendorId = 0x0403;

// macOS lists every serial device twice: "tty.<name>" waits for the carrier
// line on open, "cu.<name>" does not. Only the latter is offered.
bool isCallInTwin(const SerialPortEntry& port, const QList<SerialPortEntry>& ports)
{
    const QLatin1String callIn("tty."), callOut("cu.");
    if (!port.portName.startsWith(callIn))
        return false;
    const QString twin = callOut + port.portName.mid(callIn.size());
    return std::any_of(ports.cbegin(), ports.cend(),
                       [&](const SerialPortEntry& other) { return other.portName == twin; });
}

// The converters as the system's own port list describes them: the port
// description is the converter's USB product string, the text the driver
// library reports as its description.
QList<FtdiInfo::Info> analyzersInPortList(const QList<SerialPortEntry>& ports)
{
    QList<FtdiInfo::Info> found;
    for (const SerialPortEntry& port : ports) {
        if (port.vendorId == kFtdiVendorId && isMakersAnalyzer(port.description) &&
            !isCallInTwin(port, ports))
            found.append(FtdiInfo::Info{port.portName, port.description});
    }
    return found;
}

QString descriptionOf(const FtDeviceListInfoNode& node)
{
    const char* text = node.description;
    return QString::fromUtf8(text, qstrnlen(text, sizeof(node.description)));
}

// "COM<n>" of the converter at `index`, or an empty text when it cannot be
// opened or its port number cannot be read.
QString comPortName(const DriverApi& api, int index)
{
    FtHandle handle = nullptr;
    if (api.open(index, &handle) != kFtOk)
        return QString();
    QString name;
    qint32 number = 0;
    if (api.getComPortNumber(handle, &number) == kFtOk)
        name = QStringLiteral("COM") + QString::number(number);
    else
        qWarning() << "static QList<FtdiInfo::Info> FtdiInfo::info()"
                   << "Err FT_GetComPortNumber";
    api.close(handle);
    return name;
}

// The same ports, in the same order, with the same serial numbers; an empty
// list matches nothing.
bool sameListedPorts(const QList<SerialPortEntry>& a, const QList<SerialPortEntry>& b)
{
    if (a.isEmpty() || b.isEmpty() || a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).portName != b.at(i).portName || a.at(i).serialNumber != b.at(i).serialNumber)
            return false;
    }
    return true;
}

// What the driver has told this run. The GUI thread and the updaters' threads
// enumerate alike; the lock also keeps a second query from finding the
// converters that a running one holds open.
struct DriverRecord
{
    QMutex mutex;
    // A driver that is not there stays missing for the run: looking again
    // would search several file names and log the same complaint every poll.
    bool driverMissing = false;
    // The last completed query and the port list it was made against; never
    // cleared.
    QList<SerialPortEntry> ports;
    QList<FtdiInfo::Info> found;
};

DriverRecord& driverRecord()
{
    static DriverRecord record;
    return record;
}

} // namespace

FtdiInfo::FtdiInfo(QObject* parent) : QObject(parent) {}

QList<FtdiInfo::Info> FtdiInfo::info()
{
    return info(SerialPortList::availablePorts());
}

QList<FtdiInfo::Info> FtdiInfo::info(const QList<SerialPortEntry>& ports)
{
    // The driver library tells a converter's port only by its COM number;
    // where ports have other names the system's list is the only source.
    if (!SerialPortList::namesPortsByComNumber())
        return analyzersInPortList(ports);

    DriverRecord& record = driverRecord();
    const QMutexLocker lock(&record.mutex);
    if (sameListedPorts(ports, record.ports) && !record.found.isEmpty())
        return record.found;
    if (record.driverMissing)
        return analyzersInPortList(ports);
    // Only the copy beside the program is trusted, never one found on the
    // system's library path.
    QLibrary library(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kDriverBaseName);
    const bool loaded = library.load();
    qInfo() << library.errorString();
    if (!loaded) {
        record.driverMissing = true;
        return analyzersInPortList(ports);
    }

    DriverApi api;
    if (!api.resolve(library))
        return {};

    quint32 count = 0;
    if (api.createDeviceInfoList(&count) != kFtOk || count == 0)
        return {};
    std::vector<FtDeviceListInfoNode> nodes(count);
    if (api.getDeviceInfoList(nodes.data(), &count) != kFtOk)
        return {};
    count = qMin<quint32>(count, quint32(nodes.size()));

    QList<Info> found;
    for (quint32 i = 0; i < count; ++i) {
        const QString description = descriptionOf(nodes[i]);
        if (!isMakersAnalyzer(description))
            continue;
        const QString candidate = comPortName(api, int(i));
        if (candidate.isEmpty())
            continue;
        for (const SerialPortEntry& port : ports) {
            if (port.portName == candidate) {
                found.append(Info{port.portName, description});
                break;
            }
        }
    }
    record.ports = ports;
    record.found = found;
    return found;
}
