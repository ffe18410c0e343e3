#pragma once

// Simulated USB HID bus behind our own implementation of the hidapi C API.
//
// Tests (and the demo, through a config file) plug Device objects into the
// Bus; hid_enumerate lists them, hid_open_path/hid_open hand out handles,
// hid_write reaches Device::onOutputReport and hid_read_timeout takes reports
// from the device's input queue. Timed behaviour (a device that leaves and
// comes back after N ms) runs on a monotonic clock that every API call checks,
// so it progresses while the program sleeps between enumerations and needs no
// event loop. All state is guarded by one recursive lock, so devices may be
// plugged from any thread and a device may call the bus from its own hooks.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace SimHid {

using Clock = std::chrono::steady_clock;

// The identity a device shows in an enumeration.
struct Identity
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString product;
    QString serialNumber;
    QString manufacturer; // empty: the device reports none (a null string)
    quint16 releaseNumber = 0x0100;
    int interfaceNumber = 0;
};

class Bus;

class Device : public std::enable_shared_from_this<Device>
{
public:
    explicit Device(const Identity& identity);
    virtual ~Device();

    Identity identity() const;
    // Takes effect at the next enumeration; open handles keep working.
    void setIdentity(const Identity& identity);
    // Unique for this object while it lives ("sim-hid-<n>").
    QByteArray path() const;
    // The USB port the device sits in, as the system names it ("1-2.3");
    // empty by default: a system that does not tell. A unit that resets into
    // its bootloader hands its port on to it.
    QString portPath() const;
    void setPortPath(const QString& portPath);
    bool isAttached() const;

    // An input report (without report number) for hid_read(_timeout), readable
    // `delayMs` after this call. Reports are read in the order queued.
    void queueInput(const QByteArray& report, int delayMs = 0);
    void clearInput();
    int pendingInput() const;

    // Every output report the program wrote (report number at byte 0, padded
    // to the output report length + 1), oldest first.
    QList<QByteArray> writtenReports() const;
    // The length the program handed to hid_write for each of those reports,
    // before padding: the device sees the padded report, the program chose this.
    QList<int> writtenLengths() const;
    void clearWrittenReports();

    // Knobs for failures. An empty text switches the failure off.
    void setOpenable(bool openable);
    // Refuses every open as the system does, e.g. EACCES for a device node the
    // user may not open: hid_open_path returns null, errno is set and
    // hid_error(NULL) names the reason. 0 opens again.
    void setOpenError(int errorNumber);
    void setWriteFailure(const QString& errorText);
    void setReadFailure(const QString& errorText);
    // Report length without the report number (64 by default); shorter writes
    // are padded with zeros as the Windows backend does.
    void setOutputReportLength(int bytes);
    int outputReportLength() const;

    int openCount() const; // successful hid_open/hid_open_path calls

protected:
    // One output report written by the program. Return false to fail the
    // write; the text set with failWrite() (or a default) becomes hid_error.
    virtual bool onOutputReport(const QByteArray& report);
    // When the device's link can carry the next output report (a USB frame
    // of its own): hid_write waits until then before it hands the report
    // over, without holding the bus, so that devices on links of their own
    // take reports side by side. Called with the bus locked, once per write.
    // The default: at once.
    virtual Clock::time_point reserveOutputSlot() { return Clock::time_point(); }
    virtual void onOpened() {}
    virtual void onClosed() {}
    // Plugged in (powered up): what a unit keeps only while it runs is gone.
    virtual void onAttached() {}
    void failWrite(const QString& errorText);

    Bus& bus() const;

private:
    friend class Bus;
    friend struct HandleAccess;

    struct Input
    {
        QByteArray report;
        Clock::time_point readyAt;
    };

    Identity m_identity;
    QByteArray m_path;
    QString m_portPath;
    bool m_attached = false;
    quint64 m_generation = 0; // changes at every plug: old handles go stale
    std::deque<Input> m_input;
    QList<QByteArray> m_written;
    QList<int> m_writtenLengths;
    bool m_openable = true;
    int m_openError = 0;
    QString m_writeFailure;
    QString m_readFailure;
    QString m_hookFailure;
    int m_outputReportLength = 64;
    int m_openCount = 0;
};

using DevicePtr = std::shared_ptr<Device>;

class Bus
{
public:
    static Bus& instance();

    // Both take effect after `delayMs` (0: at once). Unplugging detaches all
    // open handles: their reads and writes fail from then on.
    void plug(const DevicePtr& device, int delayMs = 0);
    void unplug(const DevicePtr& device, int delayMs = 0);
    // Removes every device and every pending action; counters restart.
    void reset();

    // Runs `action` on the first API call (or runDueActions) at or after now + delayMs.
    void schedule(int delayMs, std::function<void()> action);
    void runDueActions();

    QList<DevicePtr> devices() const; // attached, in enumeration order
    DevicePtr findByPath(const QByteArray& path) const;

    int initCount() const;
    int exitCount() const;
    int enumerateCount() const;
    int openHandleCount() const;
    // hid_write calls on any handle since the last reset, failed ones included:
    // what reached the bus, whichever device it was meant for.
    int writeCount() const;
    // CPU time the writing threads spent in hid_write waiting for a paced
    // device's next frame, since the process began: the simulated link's own
    // cost, which a benchmark may leave out of the host's.
    qint64 frameWaitCpuNs() const { return m_frameWaitCpuNs; }

    // The models the demo config may name ("plain" is built in). A model gets
    // its JSON object and returns the device to plug.
    using Factory = std::function<DevicePtr(const QJsonObject& config)>;
    static void registerModel(const QString& model, Factory factory);
    // Plugs the devices of the config file's "hid" array. Called on the first
    // hid_init with the file named by FERMLINK_SIM_CONFIG, if set.
    bool loadConfig(const QString& fileName, QString* error = nullptr);
    static Identity identityFromJson(const QJsonObject& object);

    std::recursive_mutex& lock() { return m_lock; }

    // Book-keeping for the C API.
    void noteInit();
    void noteExit();
    void noteEnumerate();
    void noteHandle(int delta);
    void noteWrite();
    void noteFrameWaitCpu(qint64 ns) { m_frameWaitCpuNs += ns; }

private:
    Bus() = default;
    void attach(const DevicePtr& device);
    void detach(const DevicePtr& device);

    struct Action
    {
        Clock::time_point due;
        quint64 order;
        std::function<void()> run;
    };

    mutable std::recursive_mutex m_lock;
    QList<DevicePtr> m_devices;
    std::vector<Action> m_actions;
    quint64 m_actionOrder = 0;
    int m_inits = 0;
    int m_exits = 0;
    int m_enumerations = 0;
    int m_openHandles = 0;
    int m_writes = 0;
    std::atomic<qint64> m_frameWaitCpuNs{0};
};

} // namespace SimHid
