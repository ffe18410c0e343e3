#pragma once

#include "devinfo/kvdeviceinfo.h"
#include "engine/updatesession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// One device's part of a command: the update session that does the work,
// the unit's name in messages and tables, and what the summary reports
// (versions before and after, outcome, time).
class DeviceJob : public QObject
{
    Q_OBJECT
public:
    struct Image
    {
        QString file;   // the image file; empty: the bundle's or the service's latest image
        QString bundle; // a bundle folder: its image for the unit's model
        QUrl server;    // empty: the "server" setting
        // The proxy of --proxy; none: the "proxy" setting, else the system's.
        std::optional<ProxySettings::Choice> proxy;
        // The shared database the attempts are recorded in besides the
        // station's own; empty: the "history" setting.
        QString history;
    };

    DeviceJob(const KvDeviceInfo& device, const Image& image, QObject* parent = nullptr);

    UpdateSession& session() { return m_session; }
    const UpdateSession& session() const { return m_session; }
    const KvDeviceInfo& device() const { return m_device; }
    QString unit() const { return m_unit; }

    // Starts one operation of the session and its clock.
    bool start(UpdateSession::Operation operation);
    bool isRunning() const { return m_session.isRunning(); }
    bool hasEnded() const { return m_ended; }
    UpdateSession::Result result() const { return m_result; }
    qint64 elapsedMs() const { return m_elapsedMs; }

    // The device's version before the update ("unknown" for a model not
    // recognised, "-" when it never reported), and the one written.
    QString fromVersion() const;
    QString toVersion() const;

    // Whether the version offered (by the service or the bundle) is newer
    // than the unit's, once it is known.
    bool offeredIsNewer() const { return m_offeredIsNewer; }
    // The line for a unit found running the offered version already, left
    // alone: where it was left (in its application, or in its bootloader,
    // which it leaves when unplugged and plugged in again).
    QString currentText() const;

    // One line on what happened to the device, for the summary and errors.
    QString outcomeText() const;
    // Where the device is after a stop or failure and how to finish, in the
    // words the wizard uses too.
    QString deviceStateAdvice() const;

    // The tool's exit status for a result (exitstatus.h).
    static int statusOf(const UpdateSession::Result& result);
    // A device a batch passes by: the image does not fit it, or the service
    // or the bundle offers it none.
    bool isSkipped() const;

    static QString stageText(UpdateSession::Stage stage);
    static QString stageName(UpdateSession::Stage stage);

signals:
    void ended(DeviceJob* job);

private:
    void onFinished(const UpdateSession::Result& result);
    void onDeviceReady(const UpdateSession::DeviceReport& report);

    KvDeviceInfo m_device;
    Image m_image;
    QString m_unit;
    UpdateSession m_session;
    QElapsedTimer m_clock;
    qint64 m_elapsedMs = 0;
    bool m_ended = false;
    UpdateSession::Result m_result;
    QString m_fromVersion = QStringLiteral("-"); // until the device has reported
    bool m_offeredIsNewer = true;
};
