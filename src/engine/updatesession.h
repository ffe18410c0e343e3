#pragma once

#include "core/bundlemanifest.h"
#include "core/proxysettings.h"
#include "devinfo/kvdeviceinfo.h"
#include "devinfo/returningunit.h"
#include "unitlock.h"
#include "updater/firmwareupdater.h"
#include "updater/updaterselection.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

class DeviceMonitor;
class Downloader;
class QTimer;
class HistoryRecorder;
class ProgressThrottle;
class QThread;
class UpdateWorker;

// One firmware update of one device, without any user interface: the device
// is put into its bootloader, its information record is read, the image is
// loaded from a file or fetched from the firmware service, checked against
// the device, written in one or two passes, and the outcome is reported.
// The wizard and the command-line tool are both views of it.
//
// Threads. The session lives on the thread that creates it (the GUI thread of
// the wizard, the main thread of the command-line tool) and its signals are
// emitted there. Device I/O runs on a worker thread that belongs to the
// session: the updater and its port or HID handle are created on that thread,
// so no caller's event loop ever waits on a device. The firmware service is
// reached from the session's own thread: network requests never block, and
// the one Downloader of a program stays on one thread.
//
// Operations. prepare(), queryLatest(), checkImage() and update() each start
// asynchronously, return false (and do nothing) while another operation
// runs, and end with exactly one finished(). Each does the earlier steps it
// needs that have not been done yet, so the command-line tool can call
// update() alone, while the wizard calls prepare() on its firmware source
// page and update() on its progress page.
class UpdateSession : public QObject
{
    Q_OBJECT
public:
    enum class Stage {
        Idle,               // no operation running
        EnteringBootloader, // the application is asked to start its bootloader
        ReadingDeviceInfo,  // the bootloader's information record is read
        QueryingService,    // the version query of the firmware service
        LoadingImage,       // reading the local image file
        Downloading,        // fetching the image; progress() counts bytes received
        CheckingImage,      // image check, compatibility rule and name test
        Writing,            // first (or only) pass; progress() counts payload bytes
        SecondPass,         // second pass of a two-pass HID image; progress() goes on
        ConfirmingRestart,  // written and started: waiting for the unit to come back
                            // running its application (nothing is sent to it meanwhile)
        Finished,           // finished() has been emitted
    };
    Q_ENUM(Stage)

    enum class Operation { Prepare, QueryLatest, CheckImage, Update };
    Q_ENUM(Operation)

    // Why an operation ended; None is success.
    enum class Failure {
        None,
        NoDevice,        // no device set, or it is no longer attached
        BootModeFailed,  // the device did not reach its bootloader
        AccessRefused,   // the system refused this user the device (errorText: the fix)
        NoDeviceAnswer,  // the bootloader did not report itself (no answer, or a broken one)
        CannotOpenImage, // the image file cannot be opened
        EmptyImage,      // the image file is empty
        ImageCheck,      // magic, length or CRC-32 wrong (imageCheck() says which)
        ImageMismatch,   // the image does not fit the device (compatibility rule, name test)
        NoLatestImage,   // the service names no image for this device
        Network,         // query or download failed, timed out or was refused
        WriteFailed,     // the updater reported a failure
        UnitBusy,        // another Fermlink process is working on the unit
        Stopped,         // cancel()
        NotReturned,     // written and started, but the unit did not come back in time
        BundleRefused,   // the bundle's manifest and files disagree, or it cannot be read
        NotInBundle,     // the bundle holds no image for the device's model
    };
    Q_ENUM(Failure)

    // The coarse categories a script cares about (the exit statuses of the
    // command-line tool map one to one, plus its own usage error).
    enum class Outcome {
        Success,
        NoDevice,
        ImageRefused,
        DeviceFailure,
        NetworkFailure,
        Stopped,
        NotReturned, // written, but not seen running it: not a success
    };
    Q_ENUM(Outcome)
    static Outcome outcomeOf(Failure failure);

    // Where the device stands after an operation ended.
    enum class DeviceState {
        Unknown,              // a boot-mode switch failed; the device may be anywhere
        Application,          // untouched: still running its application firmware
        Bootloader,           // waiting in its bootloader, old firmware intact
        BootloaderIncomplete, // in its bootloader with a partly written image;
                              // running the update again completes it
        Updated,              // new firmware written and started
    };
    Q_ENUM(DeviceState)

    // What became of the unit after its last start (Update only).
    enum class Restart {
        NotWatched, // nothing was written, or the kind cannot show it (see DeviceKinds)
        CameBack,   // seen running its application again
        NotSeen,    // not seen within the wait (Failure::NotReturned), or the wait was stopped
    };
    Q_ENUM(Restart)

    // What the device reported once it was in its bootloader.
    struct DeviceReport
    {
        // The device as reached in its bootloader (a HID device after a reset;
        // for the PX-Kade its HID bootloader record); a TUNEX asked for its
        // version in its application, as it runs there (no revision then).
        KvDeviceInfo device;
        FirmwareUpdater::FirmwareInfo info = FirmwareUpdater::FirmwareInfo::empty();
        // The model is known by its magic number; when false the version and
        // revision texts are empty ("unknown" for a view).
        bool recognised = false;
        QString modelName;    // KvDeviceInfo::deviceName(device)
        QString serialText;   // HID: the external serial; serial devices: info.sn
        QString revisionText; // info.rev in decimal
        QString versionText;  // "major.minor"; a TUNEX: its own version ("--" if none)
    };

    // The end of an operation.
    struct Result
    {
        Operation operation = Operation::Update;
        Failure failure = Failure::None;
        // The user-readable reason, translated; empty on success. For a write
        // failure the updater's own text.
        QString errorText;
        DeviceState deviceState = DeviceState::Unknown;
        Restart restart = Restart::NotWatched;
        // The version the unit reported once back (a TUNEX); empty where it
        // reports none in its application.
        QString runningVersion;
        bool ok() const { return failure == Failure::None; }
        Outcome outcome() const { return outcomeOf(failure); }
    };

    // The views' words for an update's end after its last start: "updated;
    // the unit restarted ..." (with the version it reported) or the
    // not-returned text. Empty for every other result.
    static QString restartText(const Result& result);

    // Progress reaches the views at most this often (a display's pace), and
    // always once at the end of each pass and download.
    static constexpr int kProgressIntervalMs = 40;

    // `downloader` is the program's one firmware-service client; it must live
    // on the caller's thread and outlive the session. Without one the session
    // makes its own when it first needs it.
    explicit UpdateSession(Downloader* downloader = nullptr, QObject* parent = nullptr);
    // A running operation is cancelled and the destructor waits until the
    // worker has returned from the device (at most one device wait).
    ~UpdateSession() override;

    // --- Devices --------------------------------------------------------------
    // The protocol prepare() speaks to the device as chosen (a PX-Kade
    // running its application is reached over serial, its bootloader as HID).
    static UpdaterKind prepareKind(const KvDeviceInfo& device);

    // The device to update; resets everything learnt about a previous one.
    // Only while no operation runs.
    void setDevice(const KvDeviceInfo& device);
    // How long the updaters wait for the device, and how long a unit is given
    // to come back after its last start; the field's waits by default, the
    // latter as the "restartWaitSeconds" device setting may change it.
    void setUpdaterTimings(const UpdaterTimings& timings);
    KvDeviceInfo device() const; // as rewritten when the bootloader was reached
    bool isPrepared() const { return m_prepared; }
    DeviceReport deviceReport() const { return m_report; }

    // --- Image ----------------------------------------------------------------
    void setImageFile(const QString& path);
    // A whole image file in memory, for one update: like a file or a download
    // it is let go of once update() has ended, and must be given again.
    void setImageData(const QByteArray& image);
    // How often the write's progress reaches the views at most (default
    // kProgressIntervalMs): a view that shows a few figures a second asks for
    // no more, and its thread is not woken for reports it would not show.
    void setProgressInterval(int ms);
    void setImageFromService(); // the latest image the service names
    // The image the bundle in `dir` holds for the device's model; its
    // version is known like the service's (latestVersionKnown()), so
    // queryLatest() compares it with the device's without reading the file.
    void setImageFromBundle(const QString& dir);
    // The image comes from a bundle (setImageFromBundle()).
    bool imageFromBundle() const { return m_source == ImageSource::Bundle; }
    // The firmware-service client the session works with: the one it was
    // given, or its own, made now if it has none yet.
    Downloader* serviceClient() { return downloader(); }
    // Base address of the firmware service; empty: the "server" setting.
    void setServer(const QUrl& server);
    // How the firmware service is reached; without a call, as the "proxy"
    // setting says (else the system's proxy).
    void setProxy(const ProxySettings::Choice& choice);
    // The image as it will be written; empty once update() has ended.
    QByteArray image() const { return m_image; }
    // Where the image comes from, for a log: the file, the service's link
    // (without credentials or query), or the caller.
    QString imageSourceText() const;
    // The same without the words: the file's path, the link, "memory", or
    // empty when no image was chosen.
    QString imageOrigin() const;
    // The image's version as the service or the bundle named it; empty for
    // other sources.
    QString imageVersion() const;
    // The image is to be fetched from the service (setImageFromService()).
    bool imageFromService() const { return m_source == ImageSource::Service; }
    // CRC-32 of the image's payload as computed for the check running (from
    // the CheckingImage stage on); empty before.
    std::optional<quint32> imagePayloadCrc() const { return m_payloadCrc; }

    // --- Operations -------------------------------------------------------------
    bool prepare();     // bootloader + device information -> deviceReady()
    bool queryLatest(); // prepare if needed + version query -> latestVersion()
    bool checkImage();  // prepare if needed + image + check; writes nothing
    bool update();      // everything still missing, then write and start
    // Asks the running operation to stop. Thread-safe. A write stops at the
    // next report or block; a download is aborted. finished() follows with
    // Failure::Stopped unless the operation ended otherwise first; called on
    // the session's thread during a step of that thread (query, download),
    // finished() is emitted before cancel() returns.
    void cancel();
    bool isRunning() const { return m_running; }
    // Lets another process have the unit: a view that leaves the unit waiting
    // in its bootloader without writing (a station that found it current)
    // calls this. An update, and an operation that failed, let go by
    // themselves; the next operation takes the unit again.
    void releaseUnit();
    Stage stage() const { return m_stage; }
    Result lastResult() const { return m_result; }
    // The history of this session's update attempts.
    HistoryRecorder* history() const { return m_history; }

    // PX-Kade bootloaders give up when left alone for a while: a view that
    // waits for the user calls this every few seconds with the device it
    // shows. It sends the keep-alive from the worker thread; it does nothing
    // for other devices, for a unit a write has begun on, or while an
    // operation works on the device (the version query leaves the device
    // alone, and may take a while).
    void keepAlive(const KvDeviceInfo& device);
    // True for the devices keepAlive() serves: a PX-Kade in its bootloader.
    static bool needsKeepAlive(const KvDeviceInfo& device);

    // Version of the latest image, after queryLatest(); for a bundle, of the
    // bundle's image for the device.
    QString latestVersion() const { return m_latestVersion; }
    // The version query for the prepared device: its model, the serial
    // number and revision as a view shows them, the firmware version it
    // reported. queryLatest() sends it with the report's texts.
    QUrl versionQueryUrl(const QString& serialText, const QString& revisionText,
                         const QByteArray& statistics) const;
    // The version query last sent (known from the QueryingService stage on),
    // and statistics text for the next one.
    QUrl lastQueryUrl() const { return m_queryUrl; }
    void setStatistics(const QByteArray& statistics) { m_statistics = statistics; }
    // The service's text for the user about the latest image (its "more
    // info"), and the reason the last request to the service failed (empty
    // when it did not), as the client holds them. Service text: show it only
    // through OutsideText.
    QString serviceInfo() const;
    QString serviceError() const;

signals:
    void stageChanged(UpdateSession::Stage stage);
    // The device is in its bootloader and has reported itself.
    void deviceReady(const UpdateSession::DeviceReport& report);
    // The service's answer to the version query (newer: it is newer than the
    // device's version).
    void latestVersionKnown(const QString& version, bool newer);
    // Bytes done and total of the current stage: download or the write (both
    // passes together). Throttled to kProgressIntervalMs.
    void progress(qint64 done, qint64 total);
    void finished(const UpdateSession::Result& result);
    // The firmware service's proxy wants a user name and password (see
    // Downloader::proxyCredentialsNeeded): a view that can ask the user fills
    // them in before it returns. Connect it directly.
    void proxyCredentialsNeeded(const QString& proxy, QString* user, QString* password);

    // --- internals, for the worker -------------------------------------------------
private slots:
    void onBootFinished(const UpdaterResult& result, const KvDeviceInfo& device,
                        quint8 applicationVersion);
    void onInformationRead(const UpdaterResult& result, const KvDeviceInfo& device,
                           const FirmwareUpdater::FirmwareInfo& info, bool answered);
    void onReadBeforeWriteFinished(const UpdaterResult& result,
                                   const FirmwareUpdater::FirmwareInfo& info, bool answered);
    void onVersionInApplicationRead(bool told, quint8 version);
    void onWorkerProgress(qint64 done, qint64 total);
    void onWriteFinished(const UpdaterResult& result, bool wrote);
    void onImageFileRead(quint64 step, bool opened, const QByteArray& image);
    void onImageFileTooLong(quint64 step);
    void onPayloadCrcComputed(quint64 step, quint32 crc);
    void onQueryFinished();
    void onDownloadFinished();
    void onCancelRequested();
    void onApplicationAnswered(bool answered, const QString& identity, quint8 versionByte);
    void next();

private:
    bool begin(Operation operation);
    void setStage(Stage stage);
    void finish(Failure failure, const QString& errorText = QString());
    // Ends the operation when the system refused this user the device.
    bool finishRefused(const UpdaterResult& result);
    // Ends the operation when a read of the device did not yield a record:
    // a refusal or a stop as such, else the device's silence.
    bool finishUnanswered(const UpdaterResult& result, bool answered);
    Downloader* downloader();
    // Passes the client's questions for proxy credentials on to the views.
    void forwardCredentialQuestions(Downloader* client);
    // The steps of an operation, in the order next() runs them; each has a
    // test of whether it is still to be done and a start.
    bool needsVersionInApplication() const;
    void askVersionInApplication();
    bool needsBootloader() const;
    void enterBootloader();
    bool needsImage() const;
    bool needsCheck() const;
    bool needsWrite() const;
    void startQuery();
    void obtainImage();
    void startCheck();
    void finishCheck(const FirmwareUpdater::FirmwareInfo& info);
    void startWrite();
    bool needsQuery() const;
    // The bundle's entry for the device's model: what the version query is
    // for the service.
    void pickFromBundle();
    // After the last start: watches for the unit's application until it is
    // seen or the wait is over.
    void startReturnWatch();
    void lookForReturn();
    void confirmReturn(const QString& runningVersion);
    void onReturnWaitOver();
    void stopReturnWatch();
    RestartWaits restartWaits() const;
    void disconnectDownloader();
    void releaseImage();

    QPointer<Downloader> m_downloader;
    Downloader* m_ownDownloader = nullptr;
    QThread* m_thread = nullptr;
    UpdateWorker* m_worker = nullptr;
    std::atomic<bool> m_cancelRequested{false};

    KvDeviceInfo m_device;
    DeviceReport m_report;
    // What the unit's application told before it left for its bootloader (a
    // TUNEX's version byte); it belongs to this unit alone.
    quint8 m_applicationVersion = 0;
    // The unit as it was chosen (before its reset), and its lock: taken when
    // an operation first needs the unit, held while it waits in its
    // bootloader for this session, let go when an update ends or another
    // unit is chosen.
    KvDeviceInfo m_unit;
    UnitLock m_lock;
    // The unit as it is looked for after its last start, taken before it
    // left for its bootloader.
    ReturningUnit m_returning;
    std::optional<RestartWaits> m_restartWaits; // set by setUpdaterTimings()
    int m_returnWaitMs = 0;
    DeviceMonitor* m_returnMonitor = nullptr;
    QTimer* m_returnDeadline = nullptr;
    QTimer* m_returnLook = nullptr;
    bool m_askingApplication = false;
    // USB serials of the units a write has begun on (see keepAlive()).
    QSet<QString> m_unitsWritten;
    bool m_prepared = false;
    // A unit that tells its version from its application (a TUNEX) is asked
    // there first: a version query needs no reset then, and a current unit
    // is left running.
    bool m_applicationAsked = false;
    bool m_versionFromApplication = false;
    bool m_running = false;
    Operation m_operation = Operation::Update;
    Stage m_stage = Stage::Idle;
    Result m_result;
    DeviceState m_deviceState = DeviceState::Application;

    enum class ImageSource { None, File, Data, Service, Bundle } m_source = ImageSource::None;
    QString m_imagePath; // a file, or the bundle's image file once picked
    QString m_bundleDir;
    std::optional<BundleManifest::Entry> m_bundleEntry;
    QByteArray m_image;
    bool m_imageLoaded = false;
    // The image step asked of the worker (file read, checksum); an answer
    // to an earlier one is stale.
    quint64 m_imageStep = 0;
    // CRC-32 of m_image's payload, from the worker, for the check running.
    std::optional<quint32> m_payloadCrc;
    QUrl m_server;
    QString m_latestVersion;
    QUrl m_queryUrl;
    QByteArray m_statistics;
    bool m_queriedThisRun = false;
    bool m_checked = false;
    UpdaterKind m_writeKind = UpdaterKind::Hid;
    QList<QMetaObject::Connection> m_downloaderConnections;
    // Download progress at a display's pace.
    ProgressThrottle* m_downloadProgress = nullptr;
    HistoryRecorder* m_history = nullptr;
};

Q_DECLARE_METATYPE(UpdateSession::DeviceReport)
Q_DECLARE_METATYPE(UpdateSession::Result)
