/*
 * Keeps the simulated devices and the bus they hang on, and carries out timed plugs and unplugs.
 * Devices come from callers or from loadConfig(), which turns JSON entries into devices through
 * registered factories; plug() then puts them on the attached list, at once or as a scheduled
 * action. No timer runs here: a delayed action happens when runDueActions() is called after its
 * time. Device state and the bus's lists share one recursive lock, owned by the bus, so code
 * holding it may call back into either.
 */
#include "simhid.h"

#include "simconfig.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>

namespace SimHid {

namespace {

// Atomic because a device is constructed without the bus lock. A number is taken once per object,
// so a device that is unplugged and plugged again keeps its path, while a new object gets another.
std::atomic<quint64> g_nextPath{1};

QHash<QString, Bus::Factory>& models()
{
    static QHash<QString, Bus::Factory> registry;
    return registry;
}

} // namespace

// --- Device -------------------------------------------------------------------

Device::Device(const Identity& identity)
    : m_identity(identity), m_path("sim-hid-" + QByteArray::number(g_nextPath++))
{
}

Device::~Device() = default;

Bus& Device::bus() const
{
    return Bus::instance();
}

Identity Device::identity() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_identity;
}

void Device::setIdentity(const Identity& identity)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_identity = identity;
}

QByteArray Device::path() const
{
    // Read without the lock: the path is set in the constructor and has no setter.
    return m_path;
}

QString Device::portPath() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_portPath;
}

void Device::setPortPath(const QString& portPath)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_portPath = portPath;
}

bool Device::isAttached() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_attached;
}

void Device::queueInput(const QByteArray& report, int delayMs)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    // The ready time is fixed here, while the place in the queue follows the order of calls: a
    // report queued with 0 ms after one with 50 ms still stands behind it.
    m_input.push_back({report, Clock::now() + std::chrono::milliseconds(delayMs)});
}

void Device::clearInput()
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_input.clear();
}

int Device::pendingInput() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    // Counts reports whose delay has not yet passed as well as the ready ones.
    return int(m_input.size());
}

QList<QByteArray> Device::writtenReports() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_written;
}

QList<int> Device::writtenLengths() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_writtenLengths;
}

void Device::clearWrittenReports()
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_written.clear();
    m_writtenLengths.clear();
}

void Device::setOpenable(bool openable)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_openable = openable;
}

void Device::setOpenError(int errorNumber)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_openError = errorNumber;
}

void Device::setWriteFailure(const QString& errorText)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_writeFailure = errorText;
}

void Device::setReadFailure(const QString& errorText)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_readFailure = errorText;
}

void Device::setOutputReportLength(int bytes)
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    m_outputReportLength = bytes;
}

int Device::outputReportLength() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_outputReportLength;
}

int Device::openCount() const
{
    std::lock_guard<std::recursive_mutex> guard(bus().lock());
    return m_openCount;
}

bool Device::onOutputReport(const QByteArray&)
{
    return true;
}

void Device::failWrite(const QString& errorText)
{
    m_hookFailure = errorText;
}

// --- Bus ----------------------------------------------------------------------

Bus& Bus::instance()
{
    static Bus bus;
    return bus;
}

void Bus::plug(const DevicePtr& device, int delayMs)
{
    if (delayMs <= 0) {
        attach(device);
        return;
    }
    // The lambda holds a shared pointer, so the device lives at least until the action has run or
    // reset() has dropped it.
    schedule(delayMs, [this, device] { attach(device); });
}

void Bus::unplug(const DevicePtr& device, int delayMs)
{
    if (delayMs <= 0) {
        detach(device);
        return;
    }
    schedule(delayMs, [this, device] { detach(device); });
}

void Bus::attach(const DevicePtr& device)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Plugging a device already on the bus changes nothing: its generation stays and onAttached()
    // is not called again.
    if (m_devices.contains(device))
        return;
    device->m_attached = true;
    ++device->m_generation;
    m_devices.append(device);
    // The hook runs last and under the lock, so it finds the device already listed and attached,
    // and may call the bus.
    device->onAttached();
}

void Bus::detach(const DevicePtr& device)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    device->m_attached = false;
    m_devices.removeAll(device);
}

void Bus::reset()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The flags are lowered before the list is emptied, because afterwards the devices cannot be
    // reached from here. m_openHandles is not reset: it is a running balance of deltas.
    for (const DevicePtr& device : std::as_const(m_devices))
        device->m_attached = false;
    m_devices.clear();
    m_actions.clear();
    m_inits = m_exits = m_enumerations = m_writes = 0;
}

void Bus::schedule(int delayMs, std::function<void()> action)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_actions.push_back(
        {Clock::now() + std::chrono::milliseconds(delayMs), m_actionOrder++, std::move(action)});
}

void Bus::runDueActions()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Each turn runs the earliest due action, then searches again with a fresh time, because the
    // action may add to or clear the vector and so invalidate iterators. With overdue actions at
    // 5, 3 and 3 ms, the two at 3 ms run first, in the order they were scheduled, then the one at
    // 5. An action scheduled with no delay by another runs within this same call.
    for (;;) {
        const auto now = Clock::now();
        auto due = m_actions.end();
        for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
            if (it->due <= now && (due == m_actions.end() ||
                                   std::tie(it->due, it->order) < std::tie(due->due, due->order)))
                due = it;
        }
        if (due == m_actions.end())
            return;
        // Moved out and erased before it runs, so an action that calls reset() or runDueActions()
        // neither destroys itself midway nor runs twice.
        std::function<void()> run = std::move(due->run);
        m_actions.erase(due);
        run(); // may schedule further actions
    }
}

QList<DevicePtr> Bus::devices() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_devices;
}

DevicePtr Bus::findByPath(const QByteArray& path) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only attached devices are searched, and due actions are not run first: a device still
    // waiting for its delayed plug is not found, and the result is null.
    for (const DevicePtr& device : m_devices) {
        if (device->m_path == path)
            return device;
    }
    return nullptr;
}

int Bus::initCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_inits;
}

int Bus::exitCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_exits;
}

int Bus::enumerateCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_enumerations;
}

int Bus::openHandleCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_openHandles;
}

int Bus::writeCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_writes;
}

void Bus::noteWrite()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_writes;
}

void Bus::noteInit()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_inits;
}

void Bus::noteExit()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_exits;
}

void Bus::noteEnumerate()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_enumerations;
}

void Bus::noteHandle(int delta)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_openHandles += delta;
}

void Bus::registerModel(const QString& model, Factory factory)
{
    models().insert(model, std::move(factory));
}

Identity Bus::identityFromJson(const QJsonObject& object)
{
    // releaseNumber and interfaceNumber are not read from the JSON and keep their defaults, 0x0100
    // and 0.
    Identity identity;
    identity.vendorId = SimConfig::number(object.value("vid"));
    identity.productId = SimConfig::number(object.value("pid"));
    identity.product = object.value("product").toString();
    identity.serialNumber = object.value("serial").toString();
    identity.manufacturer = object.value("manufacturer").toString();
    return identity;
}

bool Bus::loadConfig(const QString& fileName, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (document.isNull())
        return fail(parseError.errorString());
    if (!models().contains("plain"))
        registerModel("plain", [](const QJsonObject& config) {
            return std::make_shared<Device>(identityFromJson(config));
        });
    const QJsonArray devices = document.object().value("hid").toArray();
    for (const QJsonValue& value : devices) {
        const QJsonObject config = value.toObject();
        const QString model = config.value("model").toString("plain");
        // An unknown name ends the load here, but devices from earlier entries remain plugged or
        // scheduled.
        if (!models().contains(model))
            return fail("unknown HID model " + model);
        // A factory may return null to leave its entry out. The settings are made before plug(),
        // so they are in place when the device appears on the bus; a missing "plugAfterMs" reads
        // as 0 and plugs at once.
        if (DevicePtr device = models().value(model)(config)) {
            // An errno value, e.g. 13 (EACCES) for a node the user may not open.
            device->setOpenError(config.value("openError").toInt());
            if (config.contains("portPath"))
                device->setPortPath(config.value("portPath").toString());
            plug(device, config.value("plugAfterMs").toInt());
        }
    }
    return true;
}

} // namespace SimHid
