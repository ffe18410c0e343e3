#include "updatesession.h"

#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "devinfo/devicekinds.h"
#include "devinfo/devicemonitor.h"
#include "historyrecorder.h"
#include "progressthrottle.h"
#include "sessionlog.h"
#include "updater/devicesettings.h"
#include "updateworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcEngine, "engine", QtInfoMsg)

namespace {

// The updaters' own words for a stop, so that a stop reads the same whether
// the updater or the session noticed it.
QString stoppedText()
{
    return UpdaterResult::stoppedText();
}

} // namespace

UpdateSession::Outcome UpdateSession::outcomeOf(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return Outcome::Success;
    case Failure::NoDevice:
        return Outcome::NoDevice;
    case Failure::CannotOpenImage:
    case Failure::EmptyImage:
    case Failure::ImageCheck:
    case Failure::ImageMismatch:
    case Failure::BundleRefused:
    case Failure::NotInBundle:
        return Outcome::ImageRefused;
    case Failure::NoLatestImage:
    case Failure::Network:
        return Outcome::NetworkFailure;
    case Failure::Stopped:
        return Outcome::Stopped;
    case Failure::NotReturned:
        return Outcome::NotReturned;
    case Failure::BootModeFailed:
    case Failure::AccessRefused:
    case Failure::NoDeviceAnswer:
    case Failure::WriteFailed:
    case Failure::UnitBusy:
        break;
    }
    return Outcome::DeviceFailure;
}

QString UpdateSession::restartText(const Result& result)
{
    if (result.failure == Failure::NotReturned)
        return result.errorText;
    if (!result.ok() || result.restart != Restart::CameBack)
        return QString();
    if (result.runningVersion.isEmpty())
        return tr("updated; the unit restarted with its new firmware");
    return tr("updated; the unit restarted with its new firmware, version %1")
        .arg(result.runningVersion);
}

UpdateSession::UpdateSession(Downloader* downloader, QObject* parent)
    : QObject(parent), m_downloader(downloader), m_thread(new QThread(this)),
      m_worker(new UpdateWorker(&m_cancelRequested, kProgressIntervalMs))
{
    m_thread->setObjectName(QStringLiteral("UpdateSession"));
    if (downloader)
        forwardCredentialQuestions(downloader);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &UpdateWorker::bootFinished, this, &UpdateSession::onBootFinished);
    connect(m_worker, &UpdateWorker::informationRead, this, &UpdateSession::onInformationRead);
    connect(m_worker, &UpdateWorker::readBeforeWriteFinished, this,
            &UpdateSession::onReadBeforeWriteFinished);
    connect(m_worker, &UpdateWorker::versionInApplicationRead, this,
            &UpdateSession::onVersionInApplicationRead);
    connect(m_worker, &UpdateWorker::progress, this, &UpdateSession::onWorkerProgress);
    connect(m_worker, &UpdateWorker::secondPassStarted, this,
            [this] { setStage(Stage::SecondPass); });
    connect(m_worker, &UpdateWorker::writeFinished, this, &UpdateSession::onWriteFinished);
    connect(m_worker, &UpdateWorker::imageFileRead, this, &UpdateSession::onImageFileRead);
    connect(m_worker, &UpdateWorker::imageFileTooLong, this, &UpdateSession::onImageFileTooLong);
    connect(m_worker, &UpdateWorker::payloadCrcComputed, this,
            &UpdateSession::onPayloadCrcComputed);
    connect(m_worker, &UpdateWorker::applicationAnswered, this,
            &UpdateSession::onApplicationAnswered);
    m_thread->start();
    new SessionLog(this);
    m_history = new HistoryRecorder(this);

    m_returnDeadline = new QTimer(this);
    m_returnDeadline->setSingleShot(true);
    connect(m_returnDeadline, &QTimer::timeout, this, &UpdateSession::onReturnWaitOver);
    m_returnLook = new QTimer(this);
    connect(m_returnLook, &QTimer::timeout, this, &UpdateSession::lookForReturn);

    m_downloadProgress = new ProgressThrottle(kProgressIntervalMs, this);
    connect(m_downloadProgress, &ProgressThrottle::passed, this, [this](qint64 done, qint64 total) {
        if (m_running && m_stage == Stage::Downloading)
            emit progress(done, total);
    });
}

UpdateSession::~UpdateSession()
{
    cancel();
    disconnectDownloader();
    m_thread->quit();
    m_thread->wait();
}

// --- Devices ------------------------------------------------------------------

UpdaterKind UpdateSession::prepareKind(const KvDeviceInfo& device)
{
    return UpdaterSelection::forSourcePage(device);
}

void UpdateSession::setDevice(const KvDeviceInfo& device)
{
    if (m_running)
        return;
    m_device = device;
    if (!m_lock.holds(device))
        m_lock.release();
    m_unit = device;
    m_report = DeviceReport();
    m_prepared = false;
    m_applicationAsked = false;
    m_versionFromApplication = false;
    m_applicationVersion = 0;
    m_deviceState = DeviceState::Application;
}

void UpdateSession::setUpdaterTimings(const UpdaterTimings& timings)
{
    m_restartWaits = timings.restart;
    // Queued like every operation, so it reaches the worker before the next one.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, timings] { worker->setTimings(timings); },
        Qt::QueuedConnection);
}

KvDeviceInfo UpdateSession::device() const
{
    return m_device;
}

// --- Image --------------------------------------------------------------------

void UpdateSession::releaseUnit()
{
    if (!m_running)
        m_lock.release();
}

void UpdateSession::setImageFile(const QString& path)
{
    m_source = ImageSource::File;
    m_imagePath = path;
    m_image = QByteArray();
    m_imageLoaded = false;
}

void UpdateSession::setProgressInterval(int ms)
{
    m_worker->setProgressInterval(qMax(1, ms));
}

void UpdateSession::setImageData(const QByteArray& image)
{
    m_source = ImageSource::Data;
    m_image = image;
    m_imageLoaded = true;
}

void UpdateSession::setImageFromService()
{
    m_source = ImageSource::Service;
    m_image = QByteArray();
    m_imageLoaded = false;
}

void UpdateSession::setImageFromBundle(const QString& dir)
{
    m_source = ImageSource::Bundle;
    m_bundleDir = dir;
    m_bundleEntry.reset();
    m_imagePath.clear();
    m_image = QByteArray();
    m_imageLoaded = false;
}

void UpdateSession::releaseImage()
{
    // QByteArray::clear() would keep nothing either, but say so plainly: the
    // bytes are freed here unless the caller of setImageData() still has them.
    m_image = QByteArray();
    m_imageLoaded = false;
    if (m_source == ImageSource::Data)
        m_source = ImageSource::None;
}

QString UpdateSession::imageSourceText() const
{
    switch (m_source) {
    case ImageSource::None:
        break;
    case ImageSource::File:
        return QStringLiteral("file ") + imageOrigin();
    case ImageSource::Data:
        return imageOrigin();
    case ImageSource::Service:
        return QStringLiteral("firmware service ") + imageOrigin();
    case ImageSource::Bundle:
        return QStringLiteral("bundle ") + imageOrigin();
    }
    return QStringLiteral("none");
}

QString UpdateSession::imageOrigin() const
{
    switch (m_source) {
    case ImageSource::None:
        break;
    case ImageSource::File:
        return m_imagePath;
    case ImageSource::Data:
        return QStringLiteral("memory");
    case ImageSource::Bundle:
        return m_imagePath.isEmpty() ? m_bundleDir : m_imagePath;
    case ImageSource::Service: {
        const QString link = m_downloader ? m_downloader->downloadLink() : QString();
        // A link may carry a token or credentials; the log is sent to others.
        return QUrl(link)
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    }
    }
    return QString();
}

QString UpdateSession::serviceInfo() const
{
    return m_downloader ? m_downloader->info() : QString();
}

QString UpdateSession::serviceError() const
{
    return m_downloader ? m_downloader->error() : QString();
}

QString UpdateSession::imageVersion() const
{
    if (m_source == ImageSource::Bundle)
        return m_bundleEntry ? m_bundleEntry->version : QString();
    if (m_source != ImageSource::Service)
        return QString();
    if (!m_latestVersion.isEmpty())
        return m_latestVersion;
    return m_downloader ? m_downloader->version() : QString();
}

void UpdateSession::setServer(const QUrl& server)
{
    m_server = server;
}

void UpdateSession::setProxy(const ProxySettings::Choice& choice)
{
    downloader()->setProxy(choice);
}

Downloader* UpdateSession::downloader()
{
    if (!m_downloader) {
        m_ownDownloader = new Downloader(this);
        m_downloader = m_ownDownloader;
        forwardCredentialQuestions(m_ownDownloader);
    }
    return m_downloader;
}

void UpdateSession::forwardCredentialQuestions(Downloader* client)
{
    connect(client, &Downloader::proxyCredentialsNeeded, this,
            &UpdateSession::proxyCredentialsNeeded, Qt::DirectConnection);
}

// --- Operations -----------------------------------------------------------------

bool UpdateSession::prepare()
{
    return begin(Operation::Prepare);
}

bool UpdateSession::queryLatest()
{
    return begin(Operation::QueryLatest);
}

bool UpdateSession::checkImage()
{
    return begin(Operation::CheckImage);
}

bool UpdateSession::update()
{
    return begin(Operation::Update);
}

bool UpdateSession::begin(Operation operation)
{
    if (m_running)
        return false;
    m_running = true;
    m_operation = operation;
    m_cancelRequested = false;
    m_queriedThisRun = false;
    m_checked = false;
    // An image obtained by an earlier operation (checkImage() before the user
    // is asked) is the one written: not read or downloaded a second time.
    m_result = Result();
    m_stage = Stage::Idle;
    // Every signal of an operation comes from the event loop, never from
    // inside the call that started it.
    QMetaObject::invokeMethod(this, &UpdateSession::next, Qt::QueuedConnection);
    return true;
}

void UpdateSession::cancel()
{
    // The worker's updater looks at this between its reports and frames.
    m_cancelRequested = true;
    // On the session's own thread a step of that thread (a download) ends
    // before cancel() returns, so that a view can move on at once.
    if (QThread::currentThread() == thread())
        onCancelRequested();
    else
        QMetaObject::invokeMethod(this, &UpdateSession::onCancelRequested, Qt::QueuedConnection);
}

void UpdateSession::onCancelRequested()
{
    if (!m_running || !m_cancelRequested)
        return;
    // The steps on this thread end at once; a device step ends when the
    // worker returns from the device, and reports the stop then.
    switch (m_stage) {
    case Stage::Idle:
    case Stage::QueryingService:
    case Stage::LoadingImage:
        finish(Failure::Stopped, stoppedText());
        break;
    case Stage::ConfirmingRestart:
        // The image is written and started: only the wait ends.
        finish(Failure::Stopped, tr("The firmware was written and started; the wait for the "
                                    "device to come back was stopped."));
        break;
    case Stage::Downloading:
        finish(Failure::Stopped, stoppedText());
        // Its completion no longer reaches this session (finish() let go of
        // the client), and the client is free for the next request at once.
        downloader()->abortDownloadFw();
        break;
    default:
        break;
    }
}

void UpdateSession::keepAlive(const KvDeviceInfo& device)
{
    if ((m_running && m_stage != Stage::QueryingService) || !needsKeepAlive(device))
        return;
    // A unit that has been written to is done waiting: its bootloader is
    // left alone for the rest of this session, whatever the write's end.
    if (m_unitsWritten.contains(device.serial()))
        return;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, device] { worker->keepAlive(device); }, Qt::QueuedConnection);
}

bool UpdateSession::needsKeepAlive(const KvDeviceInfo& device)
{
    return DeviceKinds::needsKeepAlive(device);
}

void UpdateSession::setStage(Stage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    qCDebug(lcEngine) << "stage" << stage;
    emit stageChanged(stage);
}

void UpdateSession::finish(Failure failure, const QString& errorText)
{
    if (!m_running)
        return;
    disconnectDownloader();
    stopReturnWatch();
    QMetaObject::invokeMethod(m_worker, &UpdateWorker::release, Qt::QueuedConnection);
    m_result.operation = m_operation;
    m_result.failure = failure;
    m_result.errorText = errorText;
    m_result.deviceState = m_deviceState;
    m_running = false;
    // An image can be large: it is not kept once the update is over, however
    // it ended. A further update reads the file or downloads it again.
    if (m_operation == Operation::Update)
        releaseImage();
    // Held while the unit waits in its bootloader for this session's next
    // step; after a write, or when nothing follows a failure, it is free.
    if (m_operation == Operation::Update || failure != Failure::None)
        m_lock.release();
    qCDebug(lcEngine) << "finished" << m_operation << failure << m_deviceState << errorText;
    setStage(Stage::Finished);
    // A copy: a receiver may start the next operation, which resets m_result
    // while later receivers are still to hear of this one.
    const Result result = m_result;
    emit finished(result);
}

void UpdateSession::next()
{
    if (!m_running)
        return;
    if (m_cancelRequested) {
        finish(Failure::Stopped, stoppedText());
        return;
    }
    if (m_device.systemName().isEmpty() && m_device.serial().isEmpty() &&
        m_device.portName().isEmpty()) {
        finish(Failure::NoDevice, tr("No device was chosen."));
        return;
    }
    if (!m_lock.acquire(m_unit)) {
        const QString holder = m_lock.holderName().isEmpty()
                                   ? QString::number(m_lock.holderPid())
                                   : QStringLiteral("%1, %2")
                                         .arg(m_lock.holderPid())
                                         .arg(m_lock.holderName());
        finish(Failure::UnitBusy,
               tr("Another Fermlink program is updating this unit (process %1); it is left "
                  "alone.")
                   .arg(holder));
        return;
    }
    // Each step yields what the later ones need: the bootloader the device
    // record and report (the query's values), the query the image's link,
    // the image the bytes that are checked, the check the go-ahead to write.
    // Every step answers through the event loop, which calls next() again.
    struct Step
    {
        const char* name;
        bool (UpdateSession::*pending)() const;
        void (UpdateSession::*start)();
        // The operation that has all it asked for once this step is done.
        std::optional<Operation> completes;
    };
    static constexpr Step kSteps[] = {
        {"version in application", &UpdateSession::needsVersionInApplication,
         &UpdateSession::askVersionInApplication, std::nullopt},
        {"bootloader", &UpdateSession::needsBootloader, &UpdateSession::enterBootloader,
         Operation::Prepare},
        {"version query", &UpdateSession::needsQuery, &UpdateSession::startQuery,
         Operation::QueryLatest},
        {"image", &UpdateSession::needsImage, &UpdateSession::obtainImage, std::nullopt},
        {"check", &UpdateSession::needsCheck, &UpdateSession::startCheck, Operation::CheckImage},
        {"write", &UpdateSession::needsWrite, &UpdateSession::startWrite, Operation::Update},
    };
    for (const Step& step : kSteps) {
        if ((this->*step.pending)()) {
            qCDebug(lcEngine) << "step" << step.name;
            (this->*step.start)();
            return;
        }
        if (step.completes == m_operation) {
            finish(Failure::None);
            return;
        }
    }
}

bool UpdateSession::needsVersionInApplication() const
{
    return m_operation == Operation::QueryLatest && !m_prepared && !m_applicationAsked &&
           m_deviceState == DeviceState::Application && DeviceKinds::isTunex(m_device) &&
           !DeviceKinds::isBootloader(m_device);
}

void UpdateSession::askVersionInApplication()
{
    setStage(Stage::ReadingDeviceInfo);
    const KvDeviceInfo device = m_device;
    const UpdaterKind kind = UpdaterSelection::forSourcePage(device);
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, device, kind] { worker->readVersionInApplication(device, kind); },
        Qt::QueuedConnection);
}

void UpdateSession::onVersionInApplicationRead(bool told, quint8 version)
{
    if (!m_running || m_stage != Stage::ReadingDeviceInfo || m_prepared)
        return;
    m_applicationAsked = true;
    if (told) {
        // The report a version query needs, from the application: its
        // version as the version text gives it; the revision only its
        // bootloader tells.
        m_versionFromApplication = true;
        m_applicationVersion = version;
        DeviceReport report;
        report.device = m_device;
        report.info.magic = ModelMagic::TUNEX;
        report.info.major = version / 100 + 1;
        report.info.minor = version % 100;
        report.recognised = true;
        report.modelName = KvDeviceInfo::deviceName(m_device);
        report.serialText = KvDeviceInfo::externalSerial(m_device);
        report.versionText = ModelMagic::versionText(report.info.magic, 0, 0, version);
        m_report = report;
        emit deviceReady(report);
    }
    // Without an answer the bootloader tells, as for every other unit.
    next();
}

bool UpdateSession::needsBootloader() const
{
    return !m_prepared && !(m_operation == Operation::QueryLatest && m_versionFromApplication);
}

void UpdateSession::enterBootloader()
{
    setStage(Stage::EnteringBootloader);
    // Its application's port and serial are listed only until it leaves.
    m_returning = ReturningUnit::of(m_device);
    const KvDeviceInfo device = m_device;
    const UpdaterKind kind = UpdaterSelection::forSourcePage(device);
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, device, kind] { worker->enterBootMode(device, kind); },
        Qt::QueuedConnection);
}

bool UpdateSession::needsImage() const
{
    return !m_imageLoaded;
}

bool UpdateSession::needsCheck() const
{
    return !m_checked;
}

bool UpdateSession::needsWrite() const
{
    // Written once per update(): the write's end finishes the operation.
    return m_operation == Operation::Update;
}

// --- Bootloader and device information -------------------------------------------

void UpdateSession::onBootFinished(const UpdaterResult& result, const KvDeviceInfo& device,
                                   quint8 applicationVersion)
{
    if (!m_running || m_stage != Stage::EnteringBootloader)
        return;
    if (finishRefused(result))
        return;
    if (!result.ok()) {
        const QString error = result.text();
        qCDebug(lcEngine) << "boot mode failed:" << error;
        m_deviceState = DeviceState::Unknown;
        // The updater's reason, when it has one, says which way it failed
        // (for example a bootloader that cannot be tied to this unit).
        QString text = tr("Can not set device in boot mode.");
        if (!error.isEmpty())
            text += QLatin1Char(' ') + error;
        finish(Failure::BootModeFailed, text);
        return;
    }
    m_device = device;
    m_deviceState = DeviceState::Bootloader;
    m_applicationVersion = applicationVersion;
    if (m_cancelRequested) {
        finish(Failure::Stopped, stoppedText());
        return;
    }
    setStage(Stage::ReadingDeviceInfo);
    const UpdaterKind kind = UpdaterSelection::forSourcePage(device);
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, device, kind] { worker->readInformation(device, kind); },
        Qt::QueuedConnection);
}

bool UpdateSession::finishRefused(const UpdaterResult& result)
{
    if (!result.isAccessRefused())
        return false;
    // The text alone: it says what is wrong and how to fix it, and nothing
    // was written; the device stays where it was.
    finish(Failure::AccessRefused, result.text());
    return true;
}

bool UpdateSession::finishUnanswered(const UpdaterResult& result, bool answered)
{
    if (finishRefused(result))
        return true;
    if (answered)
        return false;
    if (result.isStopped()) {
        finish(Failure::Stopped, result.text());
        return true;
    }
    // A unit that did not report itself says nothing of the image: it is the
    // device that failed, and it still waits in its bootloader.
    finish(Failure::NoDeviceAnswer,
           tr("The device did not answer from its bootloader. Try again; if it still does "
              "not answer, unplug it and plug it in again."));
    return true;
}

void UpdateSession::onInformationRead(const UpdaterResult& result, const KvDeviceInfo& device,
                                      const FirmwareUpdater::FirmwareInfo& info, bool answered)
{
    if (!m_running || m_stage != Stage::ReadingDeviceInfo)
        return;
    if (finishUnanswered(result, answered))
        return;

    m_device = device;
    DeviceReport report;
    report.device = device;
    report.info = info;
    report.recognised = ModelMagic::isDeviceMagic(info.magic);
    report.modelName = KvDeviceInfo::deviceName(device);
    report.serialText = device.type() == KvDeviceInfo::HID ? KvDeviceInfo::externalSerial(device)
                                                           : QString::number(info.sn);
    if (report.recognised) {
        report.revisionText = QString::number(info.rev);
        report.versionText =
            ModelMagic::versionText(info.magic, info.major, info.minor, m_applicationVersion);
    }
    m_report = report;
    m_prepared = true;
    emit deviceReady(report);
    next();
}

void UpdateSession::onReadBeforeWriteFinished(const UpdaterResult& result,
                                              const FirmwareUpdater::FirmwareInfo& info,
                                              bool answered)
{
    if (!m_running || m_stage != Stage::CheckingImage)
        return;
    if (finishUnanswered(result, answered))
        return;
    finishCheck(info);
}

// --- Firmware service -------------------------------------------------------------

bool UpdateSession::needsQuery() const
{
    if (m_queriedThisRun)
        return false;
    if (m_operation == Operation::QueryLatest)
        return true;
    if (m_source == ImageSource::Bundle)
        return !m_imageLoaded;
    return m_source == ImageSource::Service && !m_imageLoaded &&
           !(m_downloader && m_downloader->hasDownloadLink());
}

void UpdateSession::disconnectDownloader()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_downloaderConnections))
        disconnect(connection);
    m_downloaderConnections.clear();
}

QUrl UpdateSession::versionQueryUrl(const QString& serialText, const QString& revisionText,
                                    const QByteArray& statistics) const
{
    const FirmwareQuery::Values values = FirmwareQuery::valuesFor(
        m_device, serialText, revisionText, m_report.info.major, m_report.info.minor, statistics);
    return FirmwareQuery::buildUrl(m_server.isEmpty() ? FirmwareQuery::serverAddress() : m_server,
                                   values);
}

void UpdateSession::startQuery()
{
    if (m_source == ImageSource::Bundle) {
        pickFromBundle();
        return;
    }
    // Known before the stage begins, so that a view can name it.
    m_queryUrl = versionQueryUrl(m_report.serialText, m_report.revisionText, m_statistics);
    m_statistics.clear();
    setStage(Stage::QueryingService);
    Downloader* client = downloader();
    m_downloaderConnections.append(
        connect(client, &Downloader::downloadInfoComplete, this, &UpdateSession::onQueryFinished));
    qCDebug(lcEngine).noquote() << "version query" << m_queryUrl.toString();
    if (client->startDownloadInfo(m_queryUrl) == Downloader::InProgress) {
        finish(Failure::Network, tr("The firmware service is busy with another request."));
        return;
    }
    // Only this answer counts: a link or text an earlier query left (kept
    // when an answer cannot be read) must not pass for it.
    client->reset();
}

void UpdateSession::onQueryFinished()
{
    if (!m_running || m_stage != Stage::QueryingService)
        return;
    disconnectDownloader();
    m_queriedThisRun = true;
    Downloader* client = downloader();
    if (!client->error().isEmpty()) {
        finish(Failure::Network, tr("Network error: ") + client->error());
        return;
    }
    if (!client->hasDownloadLink()) {
        finish(Failure::NoLatestImage, tr("The latest version of firmware was not found."));
        return;
    }
    m_latestVersion = client->version();
    const QString deviceVersion =
        m_report.recognised ? m_report.versionText : QStringLiteral("unknown");
    emit latestVersionKnown(m_latestVersion,
                            FirmwareQuery::hasDeviceOldestVer(deviceVersion, m_latestVersion));
    next();
}

void UpdateSession::pickFromBundle()
{
    setStage(Stage::LoadingImage);
    m_queriedThisRun = true;
    m_bundleEntry.reset();
    m_imagePath.clear();
    QString error;
    const std::optional<BundleManifest> manifest = BundleManifest::read(m_bundleDir, &error);
    if (!manifest) {
        finish(Failure::BundleRefused, tr("The bundle is refused: %1").arg(error));
        return;
    }
    const std::optional<BundleManifest::Entry> entry =
        manifest->find(FirmwareQuery::modelValue(m_report.modelName));
    if (!entry) {
        finish(Failure::NotInBundle,
               tr("The bundle holds no image for %1.").arg(m_report.modelName));
        return;
    }
    const QString path = QDir(m_bundleDir).filePath(entry->fileName);
    if (!QFileInfo(path).isFile()) {
        finish(Failure::BundleRefused,
               tr("The bundle is refused: %1, named in the manifest for %2, is missing")
                   .arg(entry->fileName, entry->model));
        return;
    }
    m_bundleEntry = entry;
    m_imagePath = path;
    m_latestVersion = entry->version;
    const QString deviceVersion =
        m_report.recognised ? m_report.versionText : QStringLiteral("unknown");
    emit latestVersionKnown(m_latestVersion,
                            FirmwareQuery::hasDeviceOldestVer(deviceVersion, m_latestVersion));
    next();
}

// --- Image ------------------------------------------------------------------------

void UpdateSession::obtainImage()
{
    switch (m_source) {
    case ImageSource::None:
        finish(Failure::CannotOpenImage, tr("No firmware image was chosen."));
        return;
    case ImageSource::Data:
        m_imageLoaded = true;
        next();
        return;
    case ImageSource::Bundle:
    case ImageSource::File: {
        setStage(Stage::LoadingImage);
        const quint64 step = ++m_imageStep;
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker, step, path = m_imagePath] { worker->readImageFile(step, path); },
            Qt::QueuedConnection);
        return;
    }
    case ImageSource::Service:
        break;
    }

    Downloader* client = downloader();
    if (client->state() == Downloader::InProgress) {
        finish(Failure::Network, tr("The firmware service is busy with another request."));
        return;
    }
    setStage(Stage::Downloading);
    m_downloadProgress->restart();
    m_downloaderConnections.append(connect(client, &Downloader::progress, m_downloadProgress,
                                           &ProgressThrottle::report));
    m_downloaderConnections.append(connect(client, &Downloader::downloadFileComplete, this,
                                           &UpdateSession::onDownloadFinished));
    client->startDownloadFw();
}

void UpdateSession::onDownloadFinished()
{
    if (!m_running || m_stage != Stage::Downloading)
        return;
    disconnectDownloader();
    Downloader* client = downloader();
    if (!client->error().isEmpty()) {
        finish(Failure::Network, client->error());
        return;
    }
    m_image = client->takeFile();
    m_imageLoaded = true;
    next();
}

void UpdateSession::onImageFileTooLong(quint64 step)
{
    if (!m_running || step != m_imageStep || m_stage != Stage::LoadingImage)
        return;
    setStage(Stage::CheckingImage);
    finish(Failure::ImageCheck,
           FirmwareImage::checkMessageText(FirmwareImage::CheckResult::WrongLength));
}

// --- Check against the device ----------------------------------------------------------

void UpdateSession::onImageFileRead(quint64 step, bool opened, const QByteArray& image)
{
    if (!m_running || step != m_imageStep || m_stage != Stage::LoadingImage)
        return;
    if (!opened) {
        finish(Failure::CannotOpenImage, tr("Can not open firmware file."));
        return;
    }
    m_image = image;
    // Checked against the manifest before anything else: an image edited
    // in a bundle is not the one its version names.
    if (m_source == ImageSource::Bundle && m_bundleEntry) {
        const QString wrong = BundleManifest::verify(*m_bundleEntry, m_image);
        if (!wrong.isEmpty()) {
            m_image = QByteArray();
            finish(Failure::BundleRefused, tr("The bundle is refused: %1").arg(wrong));
            return;
        }
    }
    if (m_image.isEmpty()) {
        finish(Failure::EmptyImage, tr("Can not read firmware file."));
        return;
    }
    m_imageLoaded = true;
    next();
}

void UpdateSession::startCheck()
{
    m_payloadCrc.reset();
    // Nothing shorter than the information block is ever read or written.
    if (!FirmwareImage::readHeader(m_image)) {
        setStage(Stage::CheckingImage);
        finish(Failure::ImageCheck,
               FirmwareImage::checkMessageText(FirmwareImage::CheckResult::TooShort));
        return;
    }
    // The checksum first: the check begins once it is known.
    const quint64 step = ++m_imageStep;
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, step, image = m_image] { worker->computePayloadCrc(step, image); },
        Qt::QueuedConnection);
}

void UpdateSession::onPayloadCrcComputed(quint64 step, quint32 crc)
{
    if (!m_running || step != m_imageStep)
        return;
    if (m_cancelRequested) {
        finish(Failure::Stopped, stoppedText());
        return;
    }
    m_payloadCrc = crc;
    setStage(Stage::CheckingImage);
    // The device is asked once more, by the updater that will write, just
    // before the write.
    m_writeKind = UpdaterSelection::forProgressPage(m_device);
    const KvDeviceInfo device = m_device;
    const UpdaterKind kind = m_writeKind;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, device, kind] { worker->readBeforeWrite(device, kind); },
        Qt::QueuedConnection);
}

void UpdateSession::finishCheck(const FirmwareUpdater::FirmwareInfo& info)
{
    if (m_cancelRequested) {
        finish(Failure::Stopped, stoppedText());
        return;
    }
    const FirmwareImage::Header header = *FirmwareImage::readHeader(m_image);
    const bool fits =
        ModelMagic::imageFitsDevice(header.magic, info.magic, m_writeKind == UpdaterKind::Hid,
                                    header.name, KvDeviceInfo::deviceName(m_device));
    if (!fits) {
        finish(Failure::ImageMismatch, tr("The firmware does not match the type of device"));
        return;
    }
    // Firmware runs on the device: whatever its source, exactly the bytes
    // about to be written must pass the image check.
    const FirmwareImage::CheckResult check = m_payloadCrc
                                                 ? FirmwareImage::checkBytes(m_image, *m_payloadCrc)
                                                 : FirmwareImage::checkBytes(m_image);
    if (check != FirmwareImage::CheckResult::Ok) {
        finish(Failure::ImageCheck, FirmwareImage::checkMessageText(check));
        return;
    }
    m_checked = true;
    next();
}

// --- Write --------------------------------------------------------------------------------

void UpdateSession::startWrite()
{
    setStage(Stage::Writing);
    m_unitsWritten.insert(m_device.serial());
    const KvDeviceInfo device = m_device;
    const UpdaterKind kind = m_writeKind;
    // The queued call hands its copy over to the worker, which lets go of it
    // before it reports the end: afterwards the session holds the only one.
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, device, kind, image = m_image]() mutable {
            worker->write(device, kind, std::move(image));
        },
        Qt::QueuedConnection);
}

void UpdateSession::onWorkerProgress(qint64 done, qint64 total)
{
    if (m_running && (m_stage == Stage::Writing || m_stage == Stage::SecondPass))
        emit progress(done, total);
}

void UpdateSession::onWriteFinished(const UpdaterResult& result, bool wrote)
{
    if (!m_running)
        return;
    const QString error = result.text();
    if (result.ok()) {
        m_deviceState = DeviceState::Updated;
        // The device now runs its new firmware: a further update starts over.
        m_prepared = false;
        startReturnWatch();
        return;
    }
    if (wrote)
        m_deviceState = DeviceState::BootloaderIncomplete;
    if (m_cancelRequested || result.isStopped()) {
        finish(Failure::Stopped, error.isEmpty() ? stoppedText() : error);
        return;
    }
    finish(Failure::WriteFailed, error);
}

// --- After the last start ---------------------------------------------------------------

RestartWaits UpdateSession::restartWaits() const
{
    if (m_restartWaits)
        return *m_restartWaits;
    RestartWaits waits;
    waits.comeBackMs = DeviceSettings::restartWaitMs(waits.comeBackMs);
    return waits;
}

void UpdateSession::startReturnWatch()
{
    const DeviceKinds::ReturnSign sign = m_returning.sign();
    if (sign == DeviceKinds::ReturnSign::None) {
        finish(Failure::None);
        return;
    }
    if (m_cancelRequested) {
        finish(Failure::Stopped, stoppedText());
        return;
    }
    const RestartWaits waits = restartWaits();
    m_returnWaitMs = waits.comeBackMs;
    m_result.restart = Restart::NotSeen;
    setStage(Stage::ConfirmingRestart);
    m_askingApplication = false;
    m_returnDeadline->start(waits.comeBackMs);
    // The port is asked again and again; the device list is read on the
    // system's events, or polled where it sends none.
    m_returnLook->start(waits.lookIntervalMs);
    if (sign == DeviceKinds::ReturnSign::IdentityAnswer)
        return;
    m_returnMonitor = new DeviceMonitor(this);
    m_returnMonitor->setPollPeriod(waits.lookIntervalMs);
    connect(m_returnMonitor, &DeviceMonitor::devicesChanged, this, &UpdateSession::lookForReturn);
    m_returnMonitor->start();
}

void UpdateSession::lookForReturn()
{
    if (!m_running || m_stage != Stage::ConfirmingRestart || m_askingApplication)
        return;
    const DeviceKinds::ReturnSign sign = m_returning.sign();
    KvDeviceInfo application;
    if (sign == DeviceKinds::ReturnSign::IdentityAnswer) {
        application = KvDeviceInfo(KvDeviceInfo::Serial, QString(), m_returning.portName());
    } else {
        const std::optional<KvDeviceInfo> listed =
            m_returnMonitor ? m_returning.findApplication(m_returnMonitor->devices())
                            : std::nullopt;
        if (!listed)
            return;
        if (sign == DeviceKinds::ReturnSign::ListedApplication) {
            confirmReturn(QString());
            return;
        }
        application = *listed;
    }
    // Asked on the worker: an answer may take a while to come, or never.
    m_askingApplication = true;
    const int waitMs = qMax(1, m_returnDeadline->remainingTime());
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, application, sign, waitMs] {
            worker->askApplication(application, sign, waitMs);
        },
        Qt::QueuedConnection);
}

void UpdateSession::onApplicationAnswered(bool answered, const QString& identity,
                                          quint8 versionByte)
{
    m_askingApplication = false;
    if (!m_running || m_stage != Stage::ConfirmingRestart || !answered)
        return;
    if (m_returning.sign() == DeviceKinds::ReturnSign::IdentityAnswer) {
        if (m_returning.isOwnIdentity(identity))
            confirmReturn(QString());
        return;
    }
    // A byte of 0 (or an answer too short to hold one) names no version.
    confirmReturn(versionByte == 0
                      ? QString()
                      : ModelMagic::versionText(ModelMagic::TUNEX, 0, 0, versionByte));
}

void UpdateSession::confirmReturn(const QString& runningVersion)
{
    qCDebug(lcEngine) << "the unit came back running its application" << runningVersion;
    m_result.restart = Restart::CameBack;
    m_result.runningVersion = runningVersion;
    finish(Failure::None);
}

void UpdateSession::onReturnWaitOver()
{
    if (!m_running || m_stage != Stage::ConfirmingRestart)
        return;
    const QString seconds = QString::number(m_returnWaitMs / 1000.0, 'g', 4);
    finish(Failure::NotReturned,
           tr("written, but the unit did not come back within %1 s: unplug it and plug it in; "
              "if it stays silent, run the update again")
               .arg(seconds));
}

void UpdateSession::stopReturnWatch()
{
    m_returnDeadline->stop();
    m_returnLook->stop();
    if (m_returnMonitor) {
        m_returnMonitor->stop();
        // It may be the one whose signal is being served.
        m_returnMonitor->deleteLater();
        m_returnMonitor = nullptr;
    }
}
