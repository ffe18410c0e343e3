/*
 * Flattens an update record into a list of values for storage and makes the ids and time texts
 * that go into it. Names and values are two separate lists joined only by position, so a field
 * added, removed or moved in one must change at the same place in the other.
 */
#include "historyrecord.h"

#include <QUuid>

QString HistoryRecord::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString HistoryRecord::timeText(const QDateTime& time)
{
    // An unset time gives a null text, which timeFromText() turns back into an invalid time, so
    // "not set" survives the round trip.
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime HistoryRecord::timeFromText(const QString& text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : time;
}

const QStringList& HistoryRecord::fieldNames()
{
    static const QStringList names = {
        "id",         "finished",       "started_utc",   "ended_utc",      "station",
        "program_version", "operator",  "model",         "usb_serial",     "serial",
        "port",       "kind",           "revision",      "version_before", "image_source",
        "image_size", "image_magic",    "image_crc",     "image_version",  "device_state",
        "failure",    "message",        "stage",         "bytes_written",  "duration_ms",
        "came_back"};
    return names;
}

QVariantList HistoryRecord::fieldValues() const
{
    // Times leave as text here, while an unknown cameBack leaves as an invalid QVariant.
    return {id,
            finished,
            timeText(startedUtc),
            timeText(endedUtc),
            station,
            programVersion,
            operatorName,
            model,
            usbSerial,
            serial,
            port,
            kind,
            revision,
            versionBefore,
            imageSource,
            imageSize,
            imageMagic,
            imageCrc,
            imageVersion,
            deviceState,
            failure,
            message,
            stage,
            bytesWritten,
            durationMs,
            cameBack ? QVariant(*cameBack) : QVariant()};
}
