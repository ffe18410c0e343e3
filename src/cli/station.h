#pragma once

#include "devicejob.h"
#include "stationview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

class DeviceMonitor;
class InterruptWatcher;
class QEventLoop;

// The production station: updates every unit as it is plugged in, until it
// is told to stop.
//
// Units come from the device monitor (and from serial ports named on the
// command line, probed when something appears there). Up to `jobs` units are
// worked on at once; only one at a time is on its way into its bootloader,
// so that the bootloader that appears next belongs to it. A unit is worked on
// once while it stays attached: it is known by its USB serial number and the
// USB port it sits in where the system names it (a serial device by its
// port), and the bootloader it reset into joins it.
//
// The first stop request (Ctrl-C, SIGTERM, SIGHUP) takes no more units and
// waits for the running ones; a second one stops them as `update` is stopped.
class Station : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultJobs = 4;

    struct Options
    {
        DeviceJob::Image image; // the file, the bundle, or the service's latest image
        int jobs = kDefaultJobs;
        QStringList ports; // serial ports to watch beyond the port list
        bool force = false;
        StationView::Style style = StationView::Style::Plain;
    };

    Station(const Options& options, InterruptWatcher& interrupt, QObject* parent = nullptr);
    ~Station() override;

    // Runs until stopped; prints the summary and returns the exit status.
    int run();

private:
    enum class Result { None, Passed, Current, Skipped, Failed };

    struct Unit
    {
        int row = -1;
        QString name;          // as every line and the summary name it
        KvDeviceInfo device;   // as it came
        // The serial number of its USB device (of its serial port's, for a
        // unit met on one), empty where the system names none.
        QString usbSerial;
        QString key;           // as it came
        QSet<QString> keys;    // its own and its bootloader's
        std::unique_ptr<DeviceJob> job;
        bool attached = true;
        // From its start to its end, also while it waits for an image
        // another unit is fetching.
        bool busy = false;
        qint64 endedAtMs = -1; // on the run's clock
        bool newer = true;     // the service's image is newer than the unit's
        // Asked in its application (a TUNEX), found older: yet to be reset.
        bool askedInApplication = false;
        Result result = Result::None;
        QString resultText;
        QString from = QStringLiteral("-");
        QString to = QStringLiteral("-");
        int status = 0;
        QElapsedTimer clock;
        qint64 ms = 0;
    };

    QString nameOf(const KvDeviceInfo& device) const;
    Unit* unitBackOnAnotherPort(const KvDeviceInfo& device, const QSet<QString>& present);
    void onDevicesChanged(const QList<KvDeviceInfo>& devices);
    void onInterrupt();
    QList<KvDeviceInfo> enumerate();
    // `key`: keyOf(device).
    void take(const KvDeviceInfo& device, const QString& key);
    void startNext();
    void start(Unit& unit);
    void onJobEnded(Unit& unit);
    void afterQuery(Unit& unit);
    // Starts the write of a unit the service answered for, with the image
    // fetched for another unit where there is one.
    void writeLatest(Unit& unit);
    // The image fetched for another unit offered the same link, or this unit
    // as the one that fetches it; false when it waits for another's download.
    bool shareDownload(Unit& unit);
    // Looks at the attached devices again, now.
    void reevaluate();
    void end(Unit& unit, Result result, const QString& text, int status);
    void updateStatus();
    void finishIfIdle();
    int summary();
    Unit* unitWithKey(const QString& key);
    int running() const;
    // Each unit is asked first which version it would get (the service's or
    // the bundle's), so that a current unit is left alone.
    bool latest() const { return m_options.image.file.isEmpty(); }
    bool fromService() const { return latest() && m_options.image.bundle.isEmpty(); }

    // A unit that has just been updated leaves the list while it restarts:
    // it is not taken for unplugged within this time.
    static constexpr int kRestartGraceMs = 10000;

    static QString keyOf(const KvDeviceInfo& device);
    static bool isBootloader(const KvDeviceInfo& device);

    Options m_options;
    InterruptWatcher& m_interrupt;
    std::unique_ptr<StationView> m_view;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::vector<std::unique_ptr<Unit>> m_units;
    QList<Unit*> m_queue;
    // The unit on its way into its bootloader; a new bootloader is its own.
    Unit* m_booting = nullptr;
    // Units found current, by USB serial number: their version then.
    QHash<QString, QString> m_current;
    // Images fetched from the service, by link; the unit fetching one, and
    // the units waiting for it.
    QHash<QString, QByteArray> m_images;
    QHash<QString, Unit*> m_fetching;
    QHash<QString, QList<Unit*>> m_waitingForImage;
    // Serial ports of --port: what the probe found there while it stays.
    QHash<QString, KvDeviceInfo> m_portDevices;
    QSet<QString> m_portsProbed;
    QElapsedTimer m_runClock;
    bool m_stopping = false;
    QEventLoop* m_loop = nullptr;
};
