#include "station.h"

#include "console.h"
#include "devicecatalog.h"
#include "exitstatus.h"
#include "interruptwatcher.h"

#include "core/downloader.h"
#include "devinfo/devicemonitor.h"
#include "devinfo/systemdevices.h"
#include "engine/devicestatetext.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcStation, "station", QtInfoMsg)

namespace {

const char kToolName[] = "fermlink-cli";
// Columns of the summary: unit, from, to, result (and time).
const QList<int> kSummaryWidths = {28, 8, 18, 34};

} // namespace

Station::Station(const Options& options, InterruptWatcher& interrupt, QObject* parent)
    : QObject(parent), m_options(options), m_interrupt(interrupt),
      m_view(std::make_unique<StationView>(options.style))
{
    m_monitor = std::make_unique<DeviceMonitor>(SystemDevices::createChangeSource(),
                                                [this] { return enumerate(); });
    connect(m_monitor.get(), &DeviceMonitor::devicesChanged, this, &Station::onDevicesChanged);
    m_interrupt.reportEveryStop();
    connect(&m_interrupt, &InterruptWatcher::interrupt, this, &Station::onInterrupt);
}

Station::~Station() = default;

int Station::run()
{
    m_runClock.start();
    qCInfo(lcStation) << "Station started:" << m_options.jobs << "units at once";
    m_monitor->start();
    updateStatus();
    if (!m_stopping) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_monitor->stop();
    return summary();
}

// --- Units coming and going -------------------------------------------------------

QString Station::keyOf(const KvDeviceInfo& device)
{
    // A port name is handed out again as soon as it is free: a unit back
    // from its restart may take the name another unit has just left for its
    // bootloader. The USB serial number of the port tells the two apart
    // (where units share one, as fresh units may, the name alone does).
    if (device.type() == KvDeviceInfo::Serial)
        return QStringLiteral("port:%1#%2")
            .arg(device.portName(), KvDeviceInfo::usbSerialOfPort(device.portName()));
    // Fresh units may carry no serial number, or all the same one: the socket
    // they sit in tells them apart where the system names it (the unit's
    // bootloader appears in the same one). Where it does not, units without
    // a number are told apart by model only and wait for each other.
    if (!device.usbPortPath().isEmpty())
        return QStringLiteral("usb:%1@%2").arg(device.serial(), device.usbPortPath());
    if (device.serial().isEmpty())
        return QStringLiteral("hid:%1:%2").arg(device.systemName()).arg(device.pid());
    return QStringLiteral("usb:") + device.serial();
}

bool Station::isBootloader(const KvDeviceInfo& device)
{
    return device.type() == KvDeviceInfo::HID && device.pid() == KvDeviceInfo::kBootloaderPid;
}

QList<KvDeviceInfo> Station::enumerate()
{
    QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
    for (const QString& path : std::as_const(m_options.ports)) {
        if (!QFileInfo::exists(path)) {
            // Whatever comes there next is probed afresh.
            m_portDevices.remove(path);
            m_portsProbed.remove(path);
            continue;
        }
        if (!m_portsProbed.contains(path)) {
            // Probed once when something appears there: a probe would disturb
            // the unit while it is updated, and the port stays busy then.
            m_portsProbed.insert(path);
            const DeviceCatalog::Resolution found = DeviceCatalog::resolvePort(path);
            if (found.device)
                m_portDevices.insert(path, *found.device);
            else
                qCInfo(lcStation).noquote() << "Nothing known answers on" << path << "-"
                                            << found.error;
        }
        if (m_portDevices.contains(path)) {
            const KvDeviceInfo device = m_portDevices.value(path);
            const bool listed = std::any_of(devices.cbegin(), devices.cend(), [&](const auto& d) {
                return d.type() == KvDeviceInfo::Serial && d.portName() == device.portName();
            });
            if (!listed)
                devices.append(device);
        }
    }
    return devices;
}

Station::Unit* Station::unitWithKey(const QString& key)
{
    for (const auto& unit : m_units) {
        if (unit->attached && unit->keys.contains(key))
            return unit.get();
    }
    return nullptr;
}

void Station::onDevicesChanged(const QList<KvDeviceInfo>& devices)
{
    // A serial device's key asks the system for its port's USB serial number:
    // once for each device of the list.
    QStringList keys;
    for (const KvDeviceInfo& device : devices)
        keys.append(keyOf(device));
    const QSet<QString> present(keys.cbegin(), keys.cend());

    // A unit at work is left to its session: it leaves the list while it
    // restarts, and a unit pulled out fails its step.
    bool restarting = false;
    for (const auto& unit : m_units) {
        if (!unit->attached || unit->busy)
            continue;
        if (unit->keys.intersects(present))
            continue;
        if (unit->result == Result::Passed &&
            m_runClock.elapsed() - unit->endedAtMs < kRestartGraceMs) {
            restarting = true;
            continue;
        }
        unit->attached = false;
        m_queue.removeAll(unit.get());
        m_view->detached(unit->row);
        qCInfo(lcStation).noquote() << "Unit detached:" << unit->name;
    }

    if (restarting)
        QTimer::singleShot(kRestartGraceMs, this, &Station::reevaluate);

    if (!m_stopping) {
        for (qsizetype i = 0; i < devices.size(); ++i) {
            const KvDeviceInfo& device = devices.at(i);
            const QString& key = keys.at(i);
            if (unitWithKey(key))
                continue;
            if (Unit* unit = unitBackOnAnotherPort(device, present)) {
                unit->keys.insert(key);
                continue;
            }
            // The bootloader of the unit being reset is that unit, not a new
            // one; it joins the unit once the session has reached it.
            if (m_booting && isBootloader(device))
                continue;
            take(device, key);
        }
    }
    startNext();
    updateStatus();
    finishIfIdle();
}

// A unit on a USB serial port (a PX-Kade's application) comes back from its
// restart under another port name when its old name is still held, as the
// system hands out a new one then: the port's USB serial number tells it is
// the same unit, whose own port has gone. Never a unit still on its port:
// fresh units may share a serial number.
Station::Unit* Station::unitBackOnAnotherPort(const KvDeviceInfo& device,
                                              const QSet<QString>& present)
{
    if (device.type() != KvDeviceInfo::Serial)
        return nullptr;
    const QString serial = KvDeviceInfo::usbSerialOfPort(device.portName());
    if (serial.isEmpty())
        return nullptr;
    for (const auto& unit : m_units) {
        if (unit->attached && unit->device.type() == KvDeviceInfo::Serial &&
            unit->usbSerial == serial && !present.contains(unit->key))
            return unit.get();
    }
    return nullptr;
}

// Model and serial number; where the serial is blank or another unit here
// has it too (fresh units), the USB port as well, so that each line says
// which unit it is about.
QString Station::nameOf(const KvDeviceInfo& device) const
{
    const QString port = device.usbPortPath();
    if (device.type() != KvDeviceInfo::HID || port.isEmpty())
        return DeviceCatalog::describe(device);
    if (device.serial().isEmpty())
        return QStringLiteral("%1 at %2").arg(KvDeviceInfo::deviceName(device).trimmed(), port);
    const bool repeated = std::any_of(m_units.begin(), m_units.end(), [&](const auto& unit) {
        return unit->device.serial() == device.serial() && unit->device.usbPortPath() != port;
    });
    return repeated ? QStringLiteral("%1 at %2").arg(DeviceCatalog::describe(device), port)
                    : DeviceCatalog::describe(device);
}

void Station::take(const KvDeviceInfo& device, const QString& key)
{
    auto unit = std::make_unique<Unit>();
    unit->device = device;
    unit->usbSerial = device.type() == KvDeviceInfo::Serial
                          ? KvDeviceInfo::usbSerialOfPort(device.portName())
                          : device.serial();
    unit->name = nameOf(device);
    unit->key = key;
    unit->keys.insert(key);
    unit->job = std::make_unique<DeviceJob>(device, m_options.image);
    unit->clock.start();

    const DeviceCatalog::Entry entry{0, device};
    StationView::Unit shown;
    shown.name = unit->name;
    shown.where = device.type() == KvDeviceInfo::Serial ? device.portName()
                  : device.usbPortPath().isEmpty()
                      ? QStringLiteral("HID")
                      : QStringLiteral("HID %1").arg(device.usbPortPath());
    shown.model = entry.model();
    shown.serial = entry.serial();
    shown.mode = entry.mode();
    unit->row = m_view->attached(shown);
    qCInfo(lcStation).noquote() << "Unit attached:" << shown.name << shown.mode;

    Unit* raw = unit.get();
    UpdateSession& session = raw->job->session();
    connect(&session, &UpdateSession::stageChanged, this, [this, raw](UpdateSession::Stage stage) {
        if (stage == UpdateSession::Stage::Finished)
            return;
        m_view->stage(raw->row, DeviceJob::stageText(stage), DeviceJob::stageName(stage));
        // An image fetched for one unit serves every unit offered the same link.
        if (stage == UpdateSession::Stage::CheckingImage && fromService()) {
            const QString link = raw->job->session().serviceClient()->downloadLink();
            if (!link.isEmpty() && !m_images.contains(link)) {
                m_images.insert(link, raw->job->session().image());
                m_fetching.remove(link);
                for (Unit* waiting : m_waitingForImage.take(link))
                    writeLatest(*waiting);
            }
        }
    });
    connect(&session, &UpdateSession::progress, this,
            [this, raw](qint64 done, qint64 total) { m_view->progress(raw->row, done, total); });
    connect(&session, &UpdateSession::deviceReady, this,
            [this, raw](const UpdateSession::DeviceReport& report) {
                raw->keys.insert(keyOf(report.device));
                raw->from = raw->job->fromVersion();
                if (m_booting == raw) {
                    m_booting = nullptr;
                    // Bootloaders held back meanwhile may be units of their own.
                    QMetaObject::invokeMethod(this, &Station::reevaluate, Qt::QueuedConnection);
                }
            });
    connect(&session, &UpdateSession::latestVersionKnown, this,
            [raw](const QString&, bool newer) { raw->newer = newer; });
    connect(raw->job.get(), &DeviceJob::ended, this, [this, raw] { onJobEnded(*raw); });
    m_units.push_back(std::move(unit));

    // A unit found current before is not sent into its bootloader again.
    if (latest() && !m_options.force && !device.serial().isEmpty() &&
        m_current.contains(device.serial())) {
        raw->from = m_current.value(device.serial());
        raw->to = raw->from;
        end(*raw, Result::Current,
            tr("current (%1, as found before); nothing written").arg(raw->from),
            ExitStatus::Success);
        return;
    }
    m_queue.append(raw);
}

// --- Work ---------------------------------------------------------------------------

void Station::reevaluate()
{
    onDevicesChanged(enumerate());
}

int Station::running() const
{
    return int(std::count_if(m_units.cbegin(), m_units.cend(),
                             [](const auto& unit) { return unit->busy; }));
}

void Station::startNext()
{
    // One at a time into the bootloader; the writes run side by side.
    while (!m_stopping && !m_booting && !m_queue.isEmpty() && running() < m_options.jobs) {
        Unit* unit = m_queue.takeFirst();
        start(*unit);
    }
}

void Station::start(Unit& unit)
{
    unit.busy = true;
    m_booting = &unit;
    // Asked for its version in its application: its turn to reset is now.
    if (unit.askedInApplication) {
        writeLatest(unit);
        return;
    }
    unit.clock.start();
    const bool started = unit.job->start(latest() ? UpdateSession::Operation::QueryLatest
                                                  : UpdateSession::Operation::Update);
    if (!started) {
        m_booting = nullptr;
        end(unit, Result::Failed, tr("failed: the update could not start"),
            ExitStatus::DeviceFailure);
    }
}

void Station::onJobEnded(Unit& unit)
{
    if (m_booting == &unit)
        m_booting = nullptr;
    const DeviceJob& job = *unit.job;
    const UpdateSession::Result result = job.result();
    if (unit.from == QLatin1String("-"))
        unit.from = job.fromVersion();
    unit.to = job.toVersion();
    if (result.ok() && result.operation == UpdateSession::Operation::QueryLatest) {
        afterQuery(unit);
    } else if (result.ok()) {
        end(unit, Result::Passed, job.outcomeText(), ExitStatus::Success);
    } else if (result.failure == UpdateSession::Failure::NotReturned) {
        // Its own words say where the unit is and what to do.
        end(unit, Result::Failed, job.outcomeText(), DeviceJob::statusOf(result));
    } else if (job.isSkipped()) {
        end(unit, Result::Skipped, tr("skipped: %1").arg(result.errorText.simplified()),
            ExitStatus::Success);
    } else {
        // Where the unit was left, and the station's way to try again.
        QString text = job.outcomeText();
        const QString where = DeviceStateText::where(result.deviceState);
        if (!where.isEmpty())
            text += QLatin1Char(' ') + where;
        if (result.failure != UpdateSession::Failure::Stopped)
            text += QLatin1Char(' ') + tr("Unplug it and plug it in again to have it updated again.");
        else
            text += QLatin1Char(' ') + job.deviceStateAdvice();
        end(unit, Result::Failed, text, DeviceJob::statusOf(result));
    }
    // Whether the unit is still there is known only now.
    QMetaObject::invokeMethod(this, &Station::reevaluate, Qt::QueuedConnection);
    updateStatus();
    finishIfIdle();
}

void Station::afterQuery(Unit& unit)
{
    DeviceJob& job = *unit.job;
    const bool inApplication =
        job.result().deviceState == UpdateSession::DeviceState::Application;
    if (!unit.newer && !m_options.force) {
        if (!job.device().serial().isEmpty())
            m_current.insert(job.device().serial(), unit.from);
        end(unit, Result::Current, job.currentText(), ExitStatus::Success);
        return;
    }
    if (m_stopping) {
        end(unit, Result::Failed,
            inApplication ? tr("not written (stopped); it runs on")
                          : tr("not written (stopped); the unit waits in its bootloader"),
            ExitStatus::Stopped);
        return;
    }
    if (inApplication) {
        // It told its version without a reset: its reset waits for its turn,
        // one at a time like every other.
        unit.askedInApplication = true;
        unit.busy = false;
        m_queue.prepend(&unit);
        startNext();
        return;
    }
    writeLatest(unit);
}

void Station::writeLatest(Unit& unit)
{
    DeviceJob& job = *unit.job;
    if (m_interrupt.stopRequests() > 1) {
        end(unit, Result::Failed, tr("not written (stopped); the unit waits in its bootloader"),
            ExitStatus::Stopped);
        return;
    }
    // A bundle's image is read from its file by each unit's session.
    if (fromService() && !shareDownload(unit))
        return;
    if (!job.start(UpdateSession::Operation::Update))
        end(unit, Result::Failed, tr("failed: the update could not start"),
            ExitStatus::DeviceFailure);
}

bool Station::shareDownload(Unit& unit)
{
    DeviceJob& job = *unit.job;
    const QString link = job.session().serviceClient()->downloadLink();
    if (m_images.contains(link)) {
        job.session().setImageData(m_images.value(link));
    } else if (m_fetching.contains(link)) {
        m_waitingForImage[link].append(&unit);
        m_view->stage(unit.row, tr("waiting for the image"), QStringLiteral("WaitingForImage"));
        return false;
    } else {
        m_fetching.insert(link, &unit);
    }
    return true;
}

void Station::end(Unit& unit, Result result, const QString& text, int status)
{
    unit.busy = false;
    unit.endedAtMs = m_runClock.elapsed();
    unit.job->session().releaseUnit();
    // A unit that was to fetch an image for others failed first: the next
    // one asks the service itself.
    for (auto it = m_fetching.begin(); it != m_fetching.end(); ++it) {
        if (it.value() != &unit)
            continue;
        const QString link = it.key();
        m_fetching.erase(it);
        const QList<Unit*> waiting = m_waitingForImage.take(link);
        for (Unit* next : waiting)
            writeLatest(*next);
        break;
    }
    unit.result = result;
    unit.resultText = text;
    unit.status = status;
    unit.ms = unit.clock.elapsed();
    m_view->result(unit.row, text, status, unit.from, unit.to, double(unit.ms) / 1000.0);
    qCInfo(lcStation).noquote() << "Unit ended:" << unit.name << "-" << text;
    if (result == Result::Failed && m_options.style == StationView::Style::Quiet)
        Console::errLine(
            QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(kToolName), unit.name, text));
}

void Station::onInterrupt()
{
    if (!m_stopping) {
        m_stopping = true;
        m_queue.clear();
        qCInfo(lcStation) << "Stop requested: no more units are taken";
        if (running() > 0 && m_options.style != StationView::Style::Json)
            m_view->notice(tr("%1: stopping: the running updates finish first (Ctrl-C again "
                              "stops them)")
                               .arg(QString::fromLatin1(kToolName)));
    } else {
        qCInfo(lcStation) << "Second stop request: the running updates are stopped";
        for (const auto& unit : m_units) {
            if (unit->job->isRunning())
                unit->job->session().cancel();
        }
    }
    updateStatus();
    finishIfIdle();
}

void Station::finishIfIdle()
{
    if (m_stopping && running() == 0 && m_loop)
        m_loop->quit();
}

void Station::updateStatus()
{
    int passed = 0, failed = 0, skipped = 0;
    for (const auto& unit : m_units) {
        passed += unit->result == Result::Passed || unit->result == Result::Current;
        failed += unit->result == Result::Failed;
        skipped += unit->result == Result::Skipped;
    }
    const int active = running();
    const QString state = m_stopping ? tr("stopping, %1 running").arg(active)
                          : active > 0 ? tr("%1 running").arg(active)
                                       : tr("waiting for units");
    m_view->setStatus(tr("%1 | %2 passed, %3 failed, %4 skipped")
                          .arg(state)
                          .arg(passed)
                          .arg(failed)
                          .arg(skipped));
}

// --- The end ------------------------------------------------------------------------

int Station::summary()
{
    m_view->close();
    int status = ExitStatus::Success;
    int passed = 0, current = 0, skipped = 0, failed = 0;
    QStringList rows;
    for (const auto& unit : m_units) {
        if (unit->result == Result::None) {
            // Left before its turn: nothing to report. Still waiting at the
            // stop: listed, untouched.
            if (unit->attached)
                rows += Console::summaryLines({unit->name, unit->from, unit->to,
                                               tr("not started (the station stopped)"),
                                               QStringLiteral("-")},
                                              kSummaryWidths);
            continue;
        }
        if (status == ExitStatus::Success && unit->status != ExitStatus::Success)
            status = unit->status;
        passed += unit->result == Result::Passed;
        current += unit->result == Result::Current;
        skipped += unit->result == Result::Skipped;
        failed += unit->result == Result::Failed;
        rows += Console::summaryLines(
            {unit->name, unit->from, unit->to, unit->resultText,
             QString::number(double(unit->ms) / 1000.0, 'f', 1) + QStringLiteral(" s")},
            kSummaryWidths);
    }
    const double hours = double(m_runClock.elapsed()) / 3600000.0;
    const double perHour = hours > 0 ? double(passed) / hours : 0.0;
    if (m_options.style == StationView::Style::Json) {
        Console::outJson({{"event", "summary"},
                          {"passed", passed},
                          {"current", current},
                          {"skipped", skipped},
                          {"failed", failed},
                          {"unitsPerHour", qRound(perHour)},
                          {"status", status}});
        return status;
    }
    Console::outLine(tr("Station summary:"));
    rows = Console::summaryLines({tr("Unit"), tr("From"), tr("To"), tr("Result"), tr("Time")},
                                 kSummaryWidths) +
           rows;
    for (const QString& row : std::as_const(rows))
        Console::outLine(row);
    Console::outLine(tr("%1 passed, %2 current, %3 skipped, %4 failed; %5 units per hour")
                         .arg(passed)
                         .arg(current)
                         .arg(skipped)
                         .arg(failed)
                         .arg(qRound(perHour)));
    return status;
}
