// The hidapi C API over the simulated bus (see simhid.h). Signatures follow
// hidapi's own header, so this library links (or is preloaded) in place of it.

#include "simconfig.h"
#include "simhid.h"

#include <hidapi.h>

#include <QtGlobal>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

using SimHid::Bus;
using SimHid::Clock;
using SimHid::DevicePtr;

// One open handle. It records the device's generation at open time so that stale() can tell when
// the device behind it has changed. Error state and read mode belong to the handle, so two handles
// on one device do not share them.
struct hid_device_
{
    DevicePtr device;
    quint64 generation = 0;
    bool nonblocking = false;
    bool hasError = false;
    std::wstring lastError;
    hid_device_info* info = nullptr; // built by hid_get_device_info, freed on close
};

namespace SimHid {

// The C API's view of a device's private state; called with the bus locked.
struct HandleAccess
{
    // A handle goes stale when its device is detached, and stays so if the device comes back with
    // another generation: opened at 3, it is refused at 4 although the device is attached.
    static bool stale(const hid_device* handle)
    {
        return !handle->device->m_attached || handle->device->m_generation != handle->generation;
    }

    // A handle, or null with errno set when the device refuses the open.
    static hid_device* open(const DevicePtr& device)
    {
        // m_openError refuses with an errno; the plain unopenable case leaves errno as the caller
        // set it, which is why hid_open_path() zeroes it first.
        if (device->m_openError != 0) {
            errno = device->m_openError;
            return nullptr;
        }
        if (!device->m_openable)
            return nullptr;
        auto* handle = new hid_device;
        handle->device = device;
        handle->generation = device->m_generation;
        ++device->m_openCount;
        device->onOpened();
        return handle;
    }

    // When the device takes the handle's next output report.
    static Clock::time_point reserveOutputSlot(hid_device* handle)
    {
        // A stale handle gets the clock's epoch, a moment long past, so hid_write() does not wait
        // and goes straight on to write(), which reports the error.
        return stale(handle) ? Clock::time_point() : handle->device->reserveOutputSlot();
    }

    // The written length, or -1 with the error text in *error.
    static int write(hid_device* handle, const QByteArray& data, QString* error)
    {
        Device& device = *handle->device;
        if (stale(handle)) {
            *error = QStringLiteral("The device is not connected.");
            return -1;
        }
        if (!device.m_writeFailure.isEmpty()) {
            *error = device.m_writeFailure;
            return -1;
        }
        // Short data is filled with zeros to the full report, while the length given is kept apart
        // and returned. With an output report length of 64, 10 bytes are stored as 65, and 10 goes
        // into m_writtenLengths and back to the caller. Longer data is not cut.
        QByteArray report = data;
        const int fullLength = device.m_outputReportLength + 1; // with report number
        if (report.size() < fullLength)
            report.append(QByteArray(fullLength - report.size(), '\0'));
        device.m_written.append(report);
        device.m_writtenLengths.append(int(data.size()));
        // Cleared first, so that a refusal below cannot show the text of an earlier one. The
        // report is already recorded by now, so m_written holds refused reports too.
        device.m_hookFailure.clear();
        if (!device.onOutputReport(report)) {
            *error = device.m_hookFailure.isEmpty()
                         ? QStringLiteral("The device did not accept the report.")
                         : device.m_hookFailure;
            return -1;
        }
        return int(data.size());
    }

    enum class ReadState { Report, Nothing, Failed };

    static ReadState read(hid_device* handle, QByteArray* report, QString* error)
    {
        Device& device = *handle->device;
        if (stale(handle)) {
            *error = QStringLiteral("The device is not connected.");
            return ReadState::Failed;
        }
        // A set read failure comes before queued input, which stays in the queue.
        if (!device.m_readFailure.isEmpty()) {
            *error = device.m_readFailure;
            return ReadState::Failed;
        }
        // Only the front report is looked at, so one that is not due yet holds back those behind
        // it, and reports leave in queue order.
        if (device.m_input.empty() || device.m_input.front().readyAt > Clock::now())
            return ReadState::Nothing;
        *report = device.m_input.front().report;
        device.m_input.pop_front();
        return ReadState::Report;
    }

    static void close(hid_device* handle) { handle->device->onClosed(); }
};

} // namespace SimHid

namespace {

using SimHid::HandleAccess;

std::wstring g_globalError;
bool g_hasGlobalError = false;
std::once_flag g_configOnce;

constexpr auto kPollStep = std::chrono::milliseconds(1);

void loadConfigOnce()
{
    // Enumerating and opening come through here too, so the configuration is there even if
    // hid_init() was not called. A file that fails to load is warned about once and not tried
    // again.
    std::call_once(g_configOnce, [] {
        const QString file = SimConfig::fileName();
        if (file.isEmpty())
            return;
        QString error;
        if (!Bus::instance().loadConfig(file, &error))
            qWarning("simulated HID: cannot load %s: %s", qPrintable(file), qPrintable(error));
    });
}

// CPU time of the calling thread, so time spent asleep does not count. 2 s and 5 ns give
// 2000000005.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps most of the way, then spins: a plain sleep overshoots by tens of
// microseconds, which a paced link would charge to the host as lost frame time.
// The CPU the wait takes is booked on the bus (Bus::frameWaitCpuNs).
void waitUntil(Clock::time_point until)
{
    // For a moment 1 ms ahead this sleeps about 800 microseconds and spins through the last 200;
    // for one nearer than the margin the sleep returns at once and the loop does all the waiting.
    constexpr auto kSpinMargin = std::chrono::microseconds(200);
    if (until <= Clock::now())
        return;
    const qint64 cpuBefore = threadCpuNs();
    std::this_thread::sleep_until(until - kSpinMargin);
    while (Clock::now() < until)
        std::this_thread::yield();
    Bus::instance().noteFrameWaitCpu(threadCpuNs() - cpuBefore);
}

wchar_t* wideCopy(const QString& text)
{
    const std::wstring wide = text.toStdWString();
    // calloc supplies the closing zero and matches the free() in hid_free_enumeration(). Empty
    // text gives an empty string, not null.
    auto* copy = static_cast<wchar_t*>(std::calloc(wide.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, wide.c_str(), wide.size());
    return copy;
}

void setError(hid_device* dev, const QString& text)
{
    if (dev) {
        dev->lastError = text.toStdWString();
        dev->hasError = true;
    } else {
        g_globalError = text.toStdWString();
        g_hasGlobalError = true;
    }
}

void clearError(hid_device* dev)
{
    if (dev)
        dev->hasError = false;
    else
        g_hasGlobalError = false;
}

// Builds a list node that owns its strings. calloc leaves next null, so the node is a complete
// list of one until hid_enumerate() links another to it.
hid_device_info* infoFor(const DevicePtr& device)
{
    const SimHid::Identity identity = device->identity();
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(device->path().constData());
    info->vendor_id = identity.vendorId;
    info->product_id = identity.productId;
    // Set even when empty, unlike the manufacturer, because hid_open() compares it without a null
    // check.
    info->serial_number = wideCopy(identity.serialNumber);
    info->release_number = identity.releaseNumber;
    info->manufacturer_string =
        identity.manufacturer.isEmpty() ? nullptr : wideCopy(identity.manufacturer);
    info->product_string = wideCopy(identity.product);
    info->interface_number = identity.interfaceNumber;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

int copyString(const QString& text, wchar_t* string, size_t maxlen)
{
    if (!string || maxlen == 0)
        return -1;
    const std::wstring wide = text.toStdWString();
    // Room is kept for the terminator: with maxlen 4, a text of 10 characters is cut to 3 and the
    // call still returns 0. A maxlen of 0 was refused above, as maxlen - 1 would wrap around.
    const size_t n = qMin(wide.size(), maxlen - 1);
    std::wmemcpy(string, wide.c_str(), n);
    string[n] = L'\0';
    return 0;
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    loadConfigOnce();
    Bus::instance().noteInit();
    Bus::instance().runDueActions();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    Bus::instance().noteExit();
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    loadConfigOnce();
    Bus& bus = Bus::instance();
    std::lock_guard<std::recursive_mutex> guard(bus.lock());
    bus.runDueActions();
    bus.noteEnumerate();
    hid_device_info* first = nullptr;
    // tail points at the link to fill next, at first the list head and then the last node's next,
    // so nodes keep the bus's order and the first needs no special case.
    hid_device_info** tail = &first;
    for (const DevicePtr& device : bus.devices()) {
        const SimHid::Identity identity = device->identity();
        // An id of 0 matches every device.
        if ((vendor_id && identity.vendorId != vendor_id) ||
            (product_id && identity.productId != product_id))
            continue;
        *tail = infoFor(device);
        tail = &(*tail)->next;
    }
    if (!first)
        setError(nullptr,
                 QStringLiteral("No HID devices with requested VID/PID found in the system."));
    else
        clearError(nullptr);
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        // next has to be read before its node is freed. free() accepts null, which the
        // manufacturer string can be.
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    loadConfigOnce();
    Bus& bus = Bus::instance();
    std::lock_guard<std::recursive_mutex> guard(bus.lock());
    bus.runDueActions();
    const DevicePtr device = path ? bus.findByPath(QByteArray(path)) : nullptr;
    errno = 0;
    hid_device* handle = device ? SimHid::HandleAccess::open(device) : nullptr;
    if (!handle) {
        // Saved now, since building the text can change errno, and put back for the caller at the
        // end. 0 means the device gave no reason, so nothing is added to the text.
        const int reason = errno;
        QString text = QStringLiteral("Failed to open a device with path '%1'").arg(path);
        if (reason != 0)
            text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(reason));
        setError(nullptr, text);
        errno = reason;
        return nullptr;
    }
    clearError(nullptr);
    bus.noteHandle(+1);
    return handle;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    // Opens the first listed match by its path. This function does not hold the bus lock between
    // listing and opening, so a device that leaves in between makes hid_open_path() fail with its
    // own error.
    hid_device_info* devices = hid_enumerate(vendor_id, product_id);
    QByteArray path;
    for (hid_device_info* info = devices; info; info = info->next) {
        if (!serial_number || std::wcscmp(serial_number, info->serial_number) == 0) {
            path = info->path;
            break;
        }
    }
    hid_free_enumeration(devices);
    if (path.isEmpty()) {
        setError(nullptr, QStringLiteral("Device with requested VID/PID/(SerialNumber) not found"));
        return nullptr;
    }
    return hid_open_path(path.constData());
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (!dev || !data)
        return -1;
    Bus& bus = Bus::instance();
    Clock::time_point slot;
    {
        std::lock_guard<std::recursive_mutex> guard(bus.lock());
        // The slot is reserved under the lock but waited for without it, so that other threads can
        // use the bus meanwhile. The device can be detached during the wait, so write() tests for
        // a stale handle again.
        slot = SimHid::HandleAccess::reserveOutputSlot(dev);
    }
    waitUntil(slot);
    std::lock_guard<std::recursive_mutex> guard(bus.lock());
    bus.runDueActions();
    bus.noteWrite();
    QString error;
    const int written = SimHid::HandleAccess::write(
        dev, QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)), &error);
    if (written < 0)
        setError(dev, error);
    else
        clearError(dev);
    return written;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds)
{
    if (!dev || !data)
        return -1;
    using ReadState = SimHid::HandleAccess::ReadState;
    Bus& bus = Bus::instance();
    // A negative timeout waits without limit and ignores the deadline; 0 puts the deadline at the
    // present, so the queue is looked at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(milliseconds, 0));
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(bus.lock());
            bus.runDueActions();
            QByteArray report;
            QString error;
            switch (SimHid::HandleAccess::read(dev, &report, &error)) {
            case ReadState::Failed:
                setError(dev, error);
                return -1;
            case ReadState::Report: {
                // The report has already left the queue, so what exceeds the caller's buffer is
                // lost: 64 bytes read into a buffer of 20 return 20.
                const size_t n = qMin(length, size_t(report.size()));
                std::memcpy(data, report.constData(), n);
                clearError(dev);
                return int(n);
            }
            case ReadState::Nothing:
                break;
            }
        }
        const auto now = Clock::now();
        if (milliseconds >= 0 && now >= deadline)
            return 0;
        // The lock is free during this sleep. It asks for 1 ms at most and less near the end: with
        // 0.3 ms left it sleeps that long, then looks once more before returning 0.
        std::this_thread::sleep_for(
            milliseconds < 0 ? kPollStep : std::min<Clock::duration>(kPollStep, deadline - now));
    }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    // A blocking handle passes -1 and waits for a report or a failure; a nonblocking one passes 0
    // and returns 0 when nothing is due.
    return hid_read_timeout(dev, data, length, dev && dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (!dev)
        return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*,
                                                        size_t)
{
    setError(dev, QStringLiteral("Feature reports are not supported by this device."));
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t)
{
    setError(dev, QStringLiteral("Feature reports are not supported by this device."));
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t)
{
    setError(dev, QStringLiteral("Input reports on request are not supported by this device."));
    return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (!dev)
        return;
    Bus& bus = Bus::instance();
    {
        // onClosed() runs under the lock, for a stale handle as well, and the -1 balances the +1
        // from hid_open_path().
        std::lock_guard<std::recursive_mutex> guard(bus.lock());
        SimHid::HandleAccess::close(dev);
        bus.noteHandle(-1);
    }
    hid_free_enumeration(dev->info);
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    // There is no stale() test: the identity comes from the device object, so a handle still
    // answers after a detach.
    return dev ? copyString(dev->device->identity().manufacturer, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copyString(dev->device->identity().product, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                     size_t maxlen)
{
    return dev ? copyString(dev->device->identity().serialNumber, string, maxlen) : -1;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev)
{
    if (!dev)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Bus::instance().lock());
    // Later calls return this same node. The handle owns it, so the caller must not free it or use
    // it after hid_close().
    if (!dev->info)
        dev->info = infoFor(dev->device);
    return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t)
{
    setError(dev, QStringLiteral("Indexed strings are not supported by this device."));
    return -1;
}

// Null until a call records an error, and again once a later call clears it. The text belongs to
// the handle, or to the global error for a null dev, and the next error overwrites it, so a caller
// that keeps it needs a copy.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    if (dev)
        return dev->hasError ? dev->lastError.c_str() : nullptr;
    return g_hasGlobalError ? g_globalError.c_str() : nullptr;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                         HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"
