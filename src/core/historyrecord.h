#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// One update attempt as the history keeps it: who updated which unit, when,
// from which image, and how it ended. One row per attempt, the same in the
// station's own database and in a shared one.
struct HistoryRecord
{
    // Made on the station, so that a row sent later to a shared database is
    // recognised there and never stored twice.
    QString id;
    // False from the start of the write until its end: a row left so was cut
    // short (the program was killed, the machine lost power).
    bool finished = false;
    QDateTime startedUtc;
    QDateTime endedUtc;
    QString station;
    QString programVersion;
    QString operatorName;

    // The unit.
    QString model;
    QString usbSerial;
    QString serial; // the short serial the device reports (as a view shows it)
    QString port;
    QString kind;   // "HID" or "serial"
    QString revision;
    QString versionBefore;

    // The image; size 0 and empty texts when none was obtained.
    QString imageSource; // a file path, or a link without user info or query
    qint64 imageSize = 0;
    QString imageMagic;
    QString imageCrc; // CRC-32 of the payload
    QString imageVersion;

    // The end.
    QString deviceState; // where the unit is (UpdateSession::DeviceState's key)
    QString failure;     // UpdateSession::Failure's key; "None" on success
    QString message;     // what the user was told
    QString stage;       // the last stage reached
    qint64 bytesWritten = 0;
    qint64 durationMs = 0;
    // Whether the unit came back after its restart; unknown when not checked.
    std::optional<bool> cameBack;

    // The fields by name, in this order everywhere: the database's columns,
    // the history command's JSON keys and CSV header. Times as timeText(),
    // cameBack as a bool or null.
    static const QStringList& fieldNames();
    QVariantList fieldValues() const;

    bool failed() const { return !finished || failure != QLatin1String("None"); }

    // A new record's id: a random UUID without braces.
    static QString newId();
    // Times in the history: UTC, ISO 8601 with milliseconds, which sort as text.
    static QString timeText(const QDateTime& time);
    static QDateTime timeFromText(const QString& text);
};
