/*
 * Turns the signals of an update session into rows of the update history. Stage changes open an
 * attempt and fill one shared record step by step, progress reports update its byte count, and the
 * session's finish completes it. The record is saved when writing starts and again at the end,
 * under the same id. Saving hands a copy to a writer on its own thread, created at the first save,
 * and the writer's answer comes back as one signal saying where the row went. The destructor lets
 * the queued rows go through before the thread ends.
 */
#include "historyrecorder.h"

#include "core/firmwareimage.h"
#include "core/historyplace.h"
#include "core/historywriter.h"
#include "devicestatetext.h"

#include <QDir>
#include <QMetaEnum>
#include <QThread>

namespace {

// The enum must be registered with Qt's meta-object system. A value without a key gives "?"
// instead of a null pointer.
template <typename Enum> QString keyOf(Enum value)
{
    const char* key = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    return QString::fromLatin1(key ? key : "?");
}

// Pads to eight lower-case digits: 0x1A2B becomes "0x00001a2b".
QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

bool isWork(UpdateSession::Stage stage)
{
    return stage != UpdateSession::Stage::Idle && stage != UpdateSession::Stage::Finished;
}

} // namespace

HistoryRecorder::HistoryRecorder(UpdateSession* session) : QObject(session), m_session(session)
{
    connect(session, &UpdateSession::stageChanged, this, &HistoryRecorder::onStage);
    connect(session, &UpdateSession::progress, this, &HistoryRecorder::onProgress);
    connect(session, &UpdateSession::finished, this, &HistoryRecorder::onFinished);
}

HistoryRecorder::~HistoryRecorder()
{
    // No thread means that save() never ran, so there is nothing to wait for.
    if (!m_thread)
        return;
    // After the rows still queued: the databases are closed on the thread
    // that opened them.
    QMetaObject::invokeMethod(
        m_writer,
        [writer = m_writer] {
            writer->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // A QThread must not be destroyed while it runs, and this one is a child of the recorder.
    m_thread->wait();
}

void HistoryRecorder::setSharedUrl(const QString& url)
{
    m_sharedUrl = url;
}

void HistoryRecorder::openAttempt()
{
    // The record is replaced as a whole, so no field of an earlier attempt carries over.
    m_open = true;
    m_record = HistoryRecord();
    m_record.id = HistoryRecord::newId();
    m_record.startedUtc = QDateTime::currentDateTimeUtc();
    m_record.station = HistoryPlace::stationName();
    m_record.programVersion = QStringLiteral(FERMLINK_VERSION);
    m_record.operatorName = HistoryPlace::operatorName();
    m_lastStage = UpdateSession::Stage::Idle;
    m_clock.start();
}

void HistoryRecorder::onStage(UpdateSession::Stage stage)
{
    // Idle and Finished neither open an attempt nor replace m_lastStage, which therefore still
    // names the last working stage when the result arrives.
    if (!isWork(stage))
        return;
    if (!m_open)
        openAttempt();
    m_lastStage = stage;
    // The image is whole from the check on; it is let go of when the update ends.
    if (stage == UpdateSession::Stage::CheckingImage || stage == UpdateSession::Stage::Writing)
        noteImage();
    if (stage == UpdateSession::Stage::Writing) {
        // A row that says "not finished" until the write has ended: a
        // program killed meanwhile leaves it so.
        noteDevice();
        m_record.finished = false;
        m_record.stage = keyOf(stage);
        m_record.durationMs = m_clock.elapsed();
        save();
    }
}

void HistoryRecorder::onProgress(qint64 done, qint64 /*total*/)
{
    const UpdateSession::Stage stage = m_session->stage();
    // Other stages report progress too, but their counts are not written bytes. The second pass
    // replaces the count of the first.
    if (stage == UpdateSession::Stage::Writing || stage == UpdateSession::Stage::SecondPass)
        m_record.bytesWritten = done;
}

void HistoryRecorder::noteImage()
{
    const QByteArray image = m_session->image();
    if (image.isEmpty())
        return;
    m_record.imageSource = m_session->imageOrigin();
    m_record.imageSize = image.size();
    m_record.imageVersion = m_session->imageVersion();
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(image);
    // An image too short for a header keeps its source, size and version in the row, but gets no
    // magic or CRC.
    if (!header)
        return;
    m_record.imageMagic = hex32(header->magic);
    const std::optional<quint32> crc = m_session->imagePayloadCrc();
    m_record.imageCrc = hex32(crc ? *crc : FirmwareImage::payloadCrc(image));
}

void HistoryRecorder::noteDevice()
{
    const UpdateSession::DeviceReport report = m_session->deviceReport();
    const KvDeviceInfo device = m_session->device();
    m_record.model = report.modelName.isEmpty() ? KvDeviceInfo::deviceName(device) : report.modelName;
    m_record.usbSerial = device.serial();
    m_record.serial = report.serialText;
    m_record.port = device.portName();
    m_record.kind = device.type() == KvDeviceInfo::HID ? QStringLiteral("HID")
                                                       : QStringLiteral("serial");
    m_record.revision = report.revisionText;
    // Without a serial text in the report, versionBefore keeps the value it had.
    if (!report.serialText.isEmpty())
        m_record.versionBefore = report.recognised ? report.versionText : QStringLiteral("unknown");
}

void HistoryRecorder::onFinished(const UpdateSession::Result& result)
{
    // With m_checksBelong set, a failed check ends the attempt and gets its row. A check that
    // passes leaves m_open set, so the update after it goes on with the same id, start time and
    // clock.
    const bool attempt =
        result.operation == UpdateSession::Operation::Update ||
        (m_checksBelong && result.operation == UpdateSession::Operation::CheckImage && !result.ok());
    if (!attempt) {
        // A check the update follows keeps its attempt open; anything else
        // (the wizard's preparation of the device) is no attempt.
        const bool continues =
            m_checksBelong && result.operation == UpdateSession::Operation::CheckImage;
        if (!continues)
            m_open = false;
        return;
    }
    // An update can end before any working stage was seen. It still gets a row, with Idle as its
    // stage.
    if (!m_open)
        openAttempt();
    m_open = false;
    noteDevice();
    m_record.finished = true;
    m_record.endedUtc = QDateTime::currentDateTimeUtc();
    m_record.deviceState = keyOf(result.deviceState);
    m_record.failure = keyOf(result.failure);
    // Known only where the engine watched for the unit's return.
    if (result.restart == UpdateSession::Restart::CameBack)
        m_record.cameBack = true;
    else if (result.restart == UpdateSession::Restart::NotSeen)
        m_record.cameBack = false;
    // simplified() turns line breaks and runs of blanks into single blanks, so the message stays
    // on one line.
    m_record.message = result.errorText.isEmpty() ? DeviceStateText::where(result.deviceState)
                                                  : result.errorText.simplified();
    m_record.stage = keyOf(m_lastStage);
    m_record.durationMs = m_clock.elapsed();
    save();
}

void HistoryRecorder::save()
{
    // The databases' places are read once, here: a shared URL set after the first save has no
    // effect.
    if (!m_writer) {
        const QString sharedUrl =
            m_sharedUrl.isEmpty() ? HistoryPlace::sharedUrlSetting() : m_sharedUrl;
        m_thread = new QThread(this);
        m_thread->setObjectName(QStringLiteral("UpdateHistory"));
        m_writer = new HistoryWriter(HistoryPlace::localPath(), sharedUrl);
        m_writer->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
        connect(m_writer, &HistoryWriter::saved, this, &HistoryRecorder::onSaved);
        // Read before the thread starts, while nothing else can be using the writer.
        m_where = m_writer->whereText();
        m_localWhere = QDir::toNativeSeparators(HistoryPlace::localPath());
        m_thread->start();
    }
    // The lambda holds its own copy of the record, so later changes to m_record cannot reach a
    // queued row. Queued calls run in the order they were posted.
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, record = m_record] { writer->save(record); },
        Qt::QueuedConnection);
}

void HistoryRecorder::onSaved(const QString& id, const QString& localError,
                              const QString& sharedError)
{
    // The row that ends an attempt; the one at the write's start is no news.
    if (id != m_record.id || !m_record.finished)
        return;
    // A local error takes precedence and reports no place at all. With only a shared error, the
    // row is on the station and the last argument says that it waits there.
    if (!localError.isEmpty())
        emit recorded(QString(), localError, false);
    else if (!sharedError.isEmpty())
        emit recorded(m_localWhere, sharedError, true);
    else
        emit recorded(m_where, QString(), false);
}
