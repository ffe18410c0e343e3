// The HID devices of the demo, named in the FERMLINK_SIM_CONFIG file that the
// simulated hidapi reads when the program first calls hid_init. This library
// is preloaded into the real program beside libfermlink_simhid.so and
// registers its models there while it is loaded:
//
//   {"model": "analyzer", "serial": "155012345", "name": "NX-65 ORBIT",
//    "magic": "0x5C720A02", "major": 1, "minor": 7, "sn": 12345, "rev": 3,
//    "rebootDelayMs": 800, "paced": true}
//   {"model": "tunex", ... as above ..., "version": 9, "guard": "0x5A"}
//   {"model": "pxkade", "serial": "205154321", "magic": "0x87651388", ...}
//
// Any of them takes "faults" for its bootloader, with the names of
// SimBoot::HidFaults: {"refuseOn": 4, "failWriteAtReport": 10,
// "hangsAfterStart": true, ...}, and "twoPassImages": true for a unit whose
// images come in two passes. A TUNEX takes "versionAfterUpdate", the version
// byte its new firmware reports. Once a written image is started, the unit's
// application comes back (the PX-Kade's port under a new name).
//
// An analyzer runs its application (or, with "inBootloader": true, starts in
// its bootloader) (0x0483:0xA1DE) and reboots into its
// bootloader (0x0483:0xA1DA, same serial) on the reset report; a TUNEX answers
// with its version byte and reboots only on its guarded reset. A PX-Kade is a
// serial port (a pseudo-terminal in the simulated port list) until its boot
// command, then a HID bootloader. All log what they receive (see demolog.h).
//
// A test plugs and unplugs HID units while the program runs by creating empty
// files beside the configuration file: "unplug-SERIAL" takes the unit off the
// bus (its application or its bootloader, whichever is there), "plug-SERIAL"
// plugs its application in again, with the faults of its bootloader gone (a
// unit that failed once and is plugged in again works). The files are
// removed once acted on; they are looked for every 100 ms of the bus's clock.

#include "demolog.h"
#include "hidbootloader.h"
#include "pxkadedevice.h"
#include "updater/devicesettings.h"

#include "simconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

#include <mutex>

namespace {

using SimBoot::HidApplication;
using SimBoot::HidBootloader;

constexpr int kDefaultRebootDelayMs = 800;
constexpr int kProgressStepBytes = 16 * 1024; // one progress line per this much payload

quint32 numberFrom(const QJsonValue& value, quint32 fallback)
{
    if (value.isString()) {
        bool ok = false;
        const quint32 number = value.toString().toUInt(&ok, 0); // "0x5C720A02" or "42"
        return ok ? number : fallback;
    }
    return value.isDouble() ? quint32(value.toDouble()) : fallback;
}

class LoggingBootloader : public HidBootloader
{
public:
    LoggingBootloader(const QString& name, const QString& serial, const SimBoot::InfoRecord& record,
                      const QString& product = QStringLiteral("Bootloader"))
        : HidBootloader(serial, record, product), m_name(name + QStringLiteral(" bootloader"))
    {
    }

protected:
    bool onOutputReport(const QByteArray& report) override
    {
        const bool accepted = HidBootloader::onOutputReport(report);
        const quint8 command = report.size() > 1 ? quint8(report.at(1)) : 0;
        switch (command) {
        case SimBoot::CmdGetId:
            DemoLog::write(m_name, QStringLiteral("information request answered"));
            break;
        case SimBoot::CmdWrite:
            m_loggedBytes = 0;
            DemoLog::write(m_name,
                           QStringLiteral("receiving an image (pass %1)").arg(passes().size()));
            break;
        case SimBoot::CmdData:
            logProgress();
            break;
        case SimBoot::CmdCheck:
            DemoLog::write(m_name, QStringLiteral("check request: %1 received in this pass")
                                       .arg(DemoLog::describe(lastPass())));
            break;
        case SimBoot::CmdStart:
            DemoLog::write(m_name, QStringLiteral("start request: image written, %1 in all")
                                       .arg(DemoLog::describe(payload())));
            break;
        default:
            break;
        }
        return accepted;
    }

private:
    QByteArray lastPass() const
    {
        const QList<QByteArray> all = passes();
        return all.isEmpty() ? QByteArray() : all.last();
    }

    void logProgress()
    {
        const qsizetype received = lastPass().size();
        if (received - m_loggedBytes < kProgressStepBytes)
            return;
        m_loggedBytes = received;
        DemoLog::write(m_name, QStringLiteral("received %1 bytes").arg(received));
    }

    QString m_name;
    qsizetype m_loggedBytes = 0;
};

class LoggingApplication : public HidApplication
{
public:
    LoggingApplication(const QString& name, const QString& serial,
                       std::shared_ptr<HidBootloader> bootloader, int rebootDelayMs)
        : HidApplication(serial, std::move(bootloader), rebootDelayMs), m_name(name),
          m_rebootDelayMs(rebootDelayMs)
    {
    }

protected:
    bool onOutputReport(const QByteArray& report) override
    {
        const int resets = resetCount();
        const int rejected = rejectedResets();
        const bool accepted = HidApplication::onOutputReport(report);
        if (resetCount() != resets)
            DemoLog::write(m_name, QStringLiteral("reset request: rebooting, the bootloader "
                                                  "appears in %1 ms")
                                       .arg(m_rebootDelayMs));
        if (rejectedResets() != rejected)
            DemoLog::write(m_name, QStringLiteral("reset request with a wrong guard ignored"));
        return accepted;
    }

private:
    QString m_name;
    int m_rebootDelayMs;
};

constexpr int kControlPollMs = 100;

// The units a test may plug and unplug, by serial number.
struct PluggableUnit
{
    SimHid::DevicePtr application;
    std::shared_ptr<HidBootloader> bootloader;
};

QHash<QString, PluggableUnit>& pluggableUnits()
{
    static QHash<QString, PluggableUnit> units;
    return units;
}

// Consumes the control file `name` in the configuration's folder.
bool takeControlFile(const QString& name)
{
    const QString folder = QFileInfo(SimConfig::fileName()).absolutePath();
    return QFile::remove(QDir(folder).filePath(name));
}

void pollControlFiles()
{
    SimHid::Bus& bus = SimHid::Bus::instance();
    for (auto it = pluggableUnits().cbegin(); it != pluggableUnits().cend(); ++it) {
        if (takeControlFile(QStringLiteral("unplug-") + it.key())) {
            bus.unplug(it->application);
            bus.unplug(it->bootloader);
            DemoLog::write(it.key(), QStringLiteral("unplugged"));
        }
        if (takeControlFile(QStringLiteral("plug-") + it.key())) {
            bus.unplug(it->bootloader);
            it->bootloader->setFaults(SimBoot::HidFaults());
            bus.plug(it->application);
            DemoLog::write(it.key(), QStringLiteral("plugged in again"));
        }
    }
    bus.schedule(kControlPollMs, pollControlFiles);
}

void makePluggable(const QString& serial, const SimHid::DevicePtr& application,
                   const std::shared_ptr<HidBootloader>& bootloader)
{
    if (serial.isEmpty())
        return;
    static std::once_flag polling;
    std::call_once(polling, [] { SimHid::Bus::instance().schedule(kControlPollMs, pollControlFiles); });
    pluggableUnits().insert(serial, {application, bootloader});
}

SimBoot::HidFaults faultsFrom(const QJsonObject& config)
{
    SimBoot::HidFaults faults;
    faults.silentOn = quint8(numberFrom(config.value("silentOn"), 0));
    faults.refuseOn = quint8(numberFrom(config.value("refuseOn"), 0));
    faults.refuseAnswer = quint8(numberFrom(config.value("refuseAnswer"), SimBoot::AnswerError));
    faults.answerDelayMs = config.value("answerDelayMs").toInt(0);
    faults.failWriteAtReport = config.value("failWriteAtReport").toInt(-1);
    faults.unplugAtReport = config.value("unplugAtReport").toInt(-1);
    faults.silentInfo = config.value("silentInfo").toBool(false);
    faults.hangsAfterStart = config.value("hangsAfterStart").toBool(false);
    return faults;
}

SimBoot::InfoRecord recordFrom(const QJsonObject& config)
{
    SimBoot::InfoRecord record;
    record.magic = numberFrom(config.value("magic"), 0);
    record.major = numberFrom(config.value("major"), 1);
    record.minor = numberFrom(config.value("minor"), 0);
    record.sn = numberFrom(config.value("sn"), 0);
    record.rev = numberFrom(config.value("rev"), 1);
    return record;
}

std::shared_ptr<LoggingBootloader> makeBootloader(const QJsonObject& config, const QString& name,
                                                  const QString& product)
{
    const QString serial = config.value("serial").toString();
    auto bootloader =
        std::make_shared<LoggingBootloader>(name, serial, recordFrom(config), product);
    bootloader->setPaced(config.value("paced").toBool(false));
    bootloader->setFaults(faultsFrom(config.value("faults").toObject()));
    bootloader->setTwoPassImages(config.value("twoPassImages").toBool(false));
    return bootloader;
}

// Every unit the demo made, for the whole run: a unit's application is off
// the bus while its bootloader runs, and must still be there to come back.
QList<SimHid::DevicePtr>& demoUnits()
{
    static QList<SimHid::DevicePtr> units;
    return units;
}

std::shared_ptr<LoggingApplication> makeAnalyzer(const QJsonObject& config)
{
    const QString serial = config.value("serial").toString();
    const QString name = config.value("name").toString(QStringLiteral("analyzer ") + serial);
    const SimBoot::InfoRecord record = recordFrom(config);
    auto bootloader = makeBootloader(config, name, QStringLiteral("Bootloader"));
    const int rebootDelayMs = config.value("rebootDelayMs").toInt(kDefaultRebootDelayMs);
    DemoLog::write(name, QStringLiteral("plugged in (HID, serial %1, firmware %2.%3)")
                             .arg(serial)
                             .arg(record.major)
                             .arg(record.minor));
    auto application =
        std::make_shared<LoggingApplication>(name, serial, bootloader, rebootDelayMs);
    makePluggable(serial, application, bootloader);
    demoUnits().append(application);
    return application;
}

// The PX-Kade's application is a serial port, not a HID device: nothing is
// plugged on the HID bus until its boot command. The device runs until the
// process ends.
void startPxKade(const QJsonObject& config)
{
    const QString serial = config.value("serial").toString();
    const QString name = config.value("name").toString(QStringLiteral("PX-Kade ") + serial);
    const SimBoot::InfoRecord record = recordFrom(config);
    auto bootloader = makeBootloader(config, name, QStringLiteral("PX-Kade Bootloader"));
    const int rebootDelayMs = config.value("rebootDelayMs").toInt(kDefaultRebootDelayMs);
    auto* kade = new SimBoot::PxKadeDevice(
        serial, bootloader,
        quint8(numberFrom(config.value("guard"), DeviceSettings::kDefaultPxKadeBootGuard)),
        rebootDelayMs);
    DemoLog::write(name, QStringLiteral("plugged in (serial port %1, firmware %2.%3)")
                             .arg(kade->portName())
                             .arg(record.major)
                             .arg(record.minor));
}

const bool g_registered = [] {
    SimHid::Bus::registerModel(QStringLiteral("analyzer"), [](const QJsonObject& config) {
        const auto analyzer = makeAnalyzer(config);
        // "inBootloader": the unit is met in its bootloader, as one left there
        // by an update that did not finish.
        if (config.value("inBootloader").toBool()) {
            analyzer->waitInBootloader();
            return SimHid::DevicePtr(
                pluggableUnits().value(config.value("serial").toString()).bootloader);
        }
        return SimHid::DevicePtr(analyzer);
    });
    SimHid::Bus::registerModel(QStringLiteral("tunex"), [](const QJsonObject& config) {
        const auto tunex = makeAnalyzer(config);
        tunex->setTunex(
            quint8(numberFrom(config.value("version"), 1)),
            quint8(numberFrom(config.value("guard"), DeviceSettings::kDefaultTunexResetGuard)));
        if (config.contains("versionAfterUpdate"))
            tunex->setVersionAfterUpdate(quint8(numberFrom(config.value("versionAfterUpdate"), 1)));
        return SimHid::DevicePtr(tunex);
    });
    SimHid::Bus::registerModel(QStringLiteral("pxkade"), [](const QJsonObject& config) {
        startPxKade(config);
        return SimHid::DevicePtr();
    });
    return true;
}();

} // namespace
