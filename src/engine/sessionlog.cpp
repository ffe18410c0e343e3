/*
 * Writes the course of a session's operations to the "session" logging category. The first stage
 * change of an operation starts its clock and names the device; each later change closes the line
 * of the stage before and opens the next. The device report and the image are logged as they
 * become known, and the finish gives the outcome with the whole duration. Two clocks are kept, one
 * for the operation and one for the current stage.
 */
#include "sessionlog.h"

#include "core/firmwareimage.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTime>

// Messages of info level and above are on by default; debug ones need a logging rule.
Q_LOGGING_CATEGORY(lcSession, "session", QtInfoMsg)

namespace {

template <typename Enum> const char* nameOf(Enum value)
{
    const char* key = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    return key ? key : "?";
}

QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// A dash keeps an empty value visible, so that the words around it in the line stay readable.
QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// The model name an image carries, up to its first NUL or line feed.
QString imageName(const QByteArray& field)
{
    QByteArray name = field.left(field.indexOf('\0'));
    const int lineEnd = name.indexOf('\n');
    if (lineEnd >= 0)
        name.truncate(lineEnd);
    return QString::fromLatin1(name);
}

bool isWork(UpdateSession::Stage stage)
{
    return stage != UpdateSession::Stage::Idle && stage != UpdateSession::Stage::Finished;
}

} // namespace

SessionLog::SessionLog(UpdateSession* session) : QObject(session), m_session(session)
{
    connect(session, &UpdateSession::stageChanged, this, &SessionLog::onStage);
    connect(session, &UpdateSession::deviceReady, this, &SessionLog::onDevice);
    connect(session, &UpdateSession::finished, this, &SessionLog::onFinished);
}

void SessionLog::onStage(UpdateSession::Stage stage)
{
    // An invalid clock means that no operation is being timed. onFinished() invalidates it, so the
    // next stage change counts as a new start.
    if (!m_operationClock.isValid()) {
        m_operationClock.start();
        const KvDeviceInfo device = m_session->device();
        qCInfo(lcSession).noquote()
            << "start with device" << orDash(KvDeviceInfo::deviceName(device)) << "serial"
            << orDash(device.serial()) << "port" << orDash(device.portName());
    }
    // This must come before m_stage and its clock are replaced, as both still describe the stage
    // that ends here. Going from CheckingImage to Writing gives an "ended" line and then a
    // "started" line; leaving Idle gives no "ended" line.
    if (isWork(m_stage))
        qCInfo(lcSession).noquote() << "stage" << nameOf(m_stage) << "ended at" << timeOfDay()
                                    << "after" << m_stageClock.elapsed() << "ms";
    m_stage = stage;
    m_stageClock.start();
    // Idle and Finished only close the stage before them.
    if (!isWork(stage))
        return;
    qCInfo(lcSession).noquote() << "stage" << nameOf(stage) << "started at" << timeOfDay();
    // The image is whole from here on, whatever its source.
    if (stage == UpdateSession::Stage::CheckingImage)
        logImage();
}

void SessionLog::onDevice(const UpdateSession::DeviceReport& report)
{
    // noquote() leaves out the quotation marks QDebug puts around a QString. The firmware version
    // is shown only for a recognised device.
    qCInfo(lcSession).noquote() << "device" << orDash(report.modelName) << "serial"
                                << orDash(report.serialText) << "port"
                                << orDash(report.device.portName()) << "revision"
                                << orDash(report.revisionText) << "firmware"
                                << (report.recognised ? report.versionText
                                                      : QStringLiteral("unknown"))
                                << "magic" << hex32(report.info.magic);
}

void SessionLog::logImage()
{
    const QByteArray image = m_session->image();
    const QString source = m_session->imageSourceText();
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(image);
    // Without a readable header there is no magic, CRC or name to show, so the line gives just the
    // source and the size.
    if (!header) {
        qCInfo(lcSession).noquote()
            << "image from" << source << "-" << image.size() << "bytes, shorter than its header";
        return;
    }
    // Computed for the check, away from this thread; computed here only for
    // an image that came some other way.
    const std::optional<quint32> checked = m_session->imagePayloadCrc();
    const quint32 computed = checked ? *checked : FirmwareImage::payloadCrc(image);
    // Both checksums are printed, the computed one and the one the header states, so a mismatch
    // can be read from the log; nothing is decided here. The closing bracket is joined to the
    // number because the stream would put a blank before it.
    qCInfo(lcSession).noquote() << "image from" << source << "-" << image.size() << "bytes, magic"
                                << hex32(header->magic) << "CRC-32" << hex32(computed) << "(stated"
                                << hex32(header->crc) + ")"
                                << "version" << orDash(m_session->imageVersion()) << "name"
                                << orDash(imageName(header->name))
                                << (header->onePass ? "one pass" : "two passes");
}

void SessionLog::onFinished(const UpdateSession::Result& result)
{
    // An operation that finished without a stage change has no running clock and is logged with 0
    // ms.
    const qint64 elapsed = m_operationClock.isValid() ? m_operationClock.elapsed() : 0;
    m_operationClock.invalidate();
    // The first arg() call fills %1 to %4 together, which leaves %5 for the number.
    const QString outcome =
        QStringLiteral("%1: %2 (%3), device %4, after %5 ms")
            .arg(QLatin1String(nameOf(result.operation)), QLatin1String(nameOf(result.outcome())),
                 QLatin1String(nameOf(result.failure)), QLatin1String(nameOf(result.deviceState)))
            .arg(elapsed);
    if (result.errorText.isEmpty())
        qCInfo(lcSession).noquote() << "outcome of" << outcome;
    else
        qCInfo(lcSession).noquote() << "outcome of" << outcome << "-" << result.errorText;
    // A line of its own, after the outcome line scripts already read.
    if (result.restart != UpdateSession::Restart::NotWatched)
        qCInfo(lcSession).noquote() << "after its start the unit"
                                    << (result.restart == UpdateSession::Restart::CameBack
                                            ? "came back running its application"
                                            : "was not seen running its application")
                                    << "- version" << orDash(result.runningVersion);
}
