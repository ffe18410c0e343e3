/*
 * Ties one attached device to one update session and keeps what the session reports for later
 * reading. The constructor turns the image choice into session settings and connects the session's
 * signals; start() then launches an operation and its clock. While it runs, the signals fill in
 * the old version and whether the offer is newer, and the end of the session stores the result
 * before ended() goes out. The texts, the advice and the skip test read that stored result, so
 * they describe the operation that finished last.
 */
#include "devicejob.h"

#include "devicecatalog.h"
#include "engine/devicestatetext.h"
#include "engine/historyrecorder.h"
#include "exitstatus.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaEnum>

DeviceJob::DeviceJob(const KvDeviceInfo& device, const Image& image, QObject* parent)
    : QObject(parent), m_device(device), m_image(image), m_unit(DeviceCatalog::describe(device))
{
    m_session.setDevice(device);
    // The first source that is set wins: with both a file and a bundle given, the bundle is not
    // used. With neither, the image comes from the service.
    if (!image.file.isEmpty())
        m_session.setImageFile(image.file);
    else if (!image.bundle.isEmpty())
        m_session.setImageFromBundle(image.bundle);
    else
        m_session.setImageFromService();
    m_session.setServer(image.server);
    if (image.proxy)
        m_session.setProxy(*image.proxy);
    m_session.history()->setSharedUrl(image.history);
    connect(&m_session, &UpdateSession::finished, this, &DeviceJob::onFinished);
    connect(&m_session, &UpdateSession::deviceReady, this, &DeviceJob::onDeviceReady);
    // Until this arrives the flag keeps its initial true, so an offer not yet compared counts as
    // newer.
    connect(&m_session, &UpdateSession::latestVersionKnown, this,
            [this](const QString&, bool newer) { m_offeredIsNewer = newer; });
}

void DeviceJob::onDeviceReady(const UpdateSession::DeviceReport& report)
{
    // Kept: after a write the session no longer describes the old firmware.
    m_fromVersion = report.recognised ? report.versionText : tr("unknown");
}

bool DeviceJob::start(UpdateSession::Operation operation)
{
    // A job can run several operations in turn, and m_result and m_elapsedMs keep the last one's
    // values until onFinished(); the cleared flag tells that they are old.
    m_ended = false;
    m_clock.start();
    switch (operation) {
    case UpdateSession::Operation::Prepare:
        return m_session.prepare();
    case UpdateSession::Operation::QueryLatest:
        return m_session.queryLatest();
    case UpdateSession::Operation::CheckImage:
        return m_session.checkImage();
    case UpdateSession::Operation::Update:
        // Update shares the return after the switch, and so would an Operation added without a
        // case of its own: it would start an update.
        break;
    }
    return m_session.update();
}

void DeviceJob::onFinished(const UpdateSession::Result& result)
{
    // Stored before the signal: JobBatch::onEnded() asks for outcomeText() from within it, and
    // that reads m_result.
    m_result = result;
    m_elapsedMs = m_clock.elapsed();
    m_ended = true;
    emit ended(this);
}

QString DeviceJob::fromVersion() const
{
    return m_fromVersion;
}

QString DeviceJob::toVersion() const
{
    // A given file is named without its folder, "fw/a.bin" as "a.bin"; bundle and service images
    // show the session's latest version.
    if (!m_image.file.isEmpty())
        return QFileInfo(m_image.file).fileName();
    const QString latest = m_session.latestVersion();
    return latest.isEmpty() ? QStringLiteral("-") : latest;
}

QString DeviceJob::currentText() const
{
    if (m_result.deviceState == UpdateSession::DeviceState::Application)
        return tr("current (%1); nothing written, it runs on.").arg(m_fromVersion);
    return tr("current (%1); nothing written. It waits in its bootloader: unplug it and plug it "
              "in to leave it.")
        .arg(m_fromVersion);
}

QString DeviceJob::outcomeText() const
{
    const QString restart = UpdateSession::restartText(m_result);
    switch (m_result.failure) {
    case UpdateSession::Failure::None:
        if (!restart.isEmpty())
            return restart;
        return m_result.operation == UpdateSession::Operation::Update ? tr("updated") : tr("ready");
    case UpdateSession::Failure::Stopped:
        return tr("stopped");
    case UpdateSession::Failure::NotReturned:
        // Its own words: not a failure of the write, and not a success.
        return restart;
    default:
        break;
    }
    // simplified() turns line breaks and runs of spaces into single spaces, so a message of
    // several lines still fits the one line of a summary.
    return tr("failed: %1").arg(m_result.errorText.simplified());
}

QString DeviceJob::deviceStateAdvice() const
{
    return DeviceStateText::nextStep(m_result.deviceState, DeviceStateText::Face::Tool,
                                     m_device.type());
}

int DeviceJob::statusOf(const UpdateSession::Result& result)
{
    switch (result.outcome()) {
    case UpdateSession::Outcome::Success:
        return ExitStatus::Success;
    case UpdateSession::Outcome::NoDevice:
        return ExitStatus::NoSuchDevice;
    case UpdateSession::Outcome::ImageRefused:
        return ExitStatus::ImageRefused;
    case UpdateSession::Outcome::DeviceFailure:
        return ExitStatus::DeviceFailure;
    case UpdateSession::Outcome::NetworkFailure:
        return ExitStatus::NetworkFailure;
    case UpdateSession::Outcome::NotReturned:
        return ExitStatus::NotReturned;
    case UpdateSession::Outcome::Stopped:
        break;
    }
    return ExitStatus::Stopped;
}

bool DeviceJob::isSkipped() const
{
    const UpdateSession::Failure failure = m_result.failure;
    return failure == UpdateSession::Failure::ImageMismatch ||
           failure == UpdateSession::Failure::NoLatestImage ||
           failure == UpdateSession::Failure::NotInBundle;
}

QString DeviceJob::stageText(UpdateSession::Stage stage)
{
    switch (stage) {
    case UpdateSession::Stage::Idle:
        return tr("waiting");
    case UpdateSession::Stage::EnteringBootloader:
        return tr("starting the bootloader");
    case UpdateSession::Stage::ReadingDeviceInfo:
        return tr("reading the device information");
    case UpdateSession::Stage::QueryingService:
        return tr("asking the firmware service");
    case UpdateSession::Stage::LoadingImage:
        return tr("reading the image");
    case UpdateSession::Stage::Downloading:
        return tr("downloading");
    case UpdateSession::Stage::CheckingImage:
        return tr("checking the image");
    case UpdateSession::Stage::Writing:
        return tr("writing");
    case UpdateSession::Stage::SecondPass:
        return tr("writing (second pass)");
    case UpdateSession::Stage::ConfirmingRestart:
        return tr("waiting for the unit to restart");
    case UpdateSession::Stage::Finished:
        break;
    }
    return tr("finished");
}

QString DeviceJob::stageName(UpdateSession::Stage stage)
{
    // The enumerator's own identifier, such as "Writing", untranslated. ProgressView puts it into
    // its JSON events, so renaming an enumerator changes what scripts read there.
    return QString::fromLatin1(QMetaEnum::fromType<UpdateSession::Stage>().valueToKey(int(stage)));
}
