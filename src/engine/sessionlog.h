#pragma once

#include "engine/updatesession.h"

#include <QElapsedTimer>
#include <QObject>

// Writes what an update session does into the run's log, for whoever reads it
// after a run went wrong (the user, support): the device as its bootloader
// reported it (model, serial number, port), the image (its source, size,
// magic, CRC-32, version), each stage's start and end with the time of day
// and its duration, and the outcome. Nothing secret is written: no image
// bytes, no credentials or query of a download link.
//
// Every session has one, as a child; the wizard and the command-line tool log
// the same lines.
class SessionLog : public QObject
{
    Q_OBJECT
public:
    explicit SessionLog(UpdateSession* session);

private:
    void onStage(UpdateSession::Stage stage);
    void onDevice(const UpdateSession::DeviceReport& report);
    void onFinished(const UpdateSession::Result& result);
    void logImage();

    UpdateSession* m_session;
    UpdateSession::Stage m_stage = UpdateSession::Stage::Idle;
    QElapsedTimer m_stageClock;
    QElapsedTimer m_operationClock;
};
