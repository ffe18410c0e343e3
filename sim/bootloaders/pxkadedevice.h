#pragma once

// The PX-Kade transceiver interface. Running its application it is a USB CDC
// serial port (0x0483:0xA1DF, 9-character serial number containing "2051")
// at 9600 baud; on its boot-mode command 0x00 0x17 <guard> it leaves the
// serial list and, after a delay, appears as a HID bootloader. Once that
// bootloader has started a written image, the application's port comes back
// (under a new name) the same delay later.

#include "hidbootloader.h"
#include "simserial.h"

#include <memory>
#include <mutex>

namespace SimBoot {

class PxKadeDevice : public SimSerial::Device
{
public:
    static constexpr qint32 kBaudRate = 9600;
    static constexpr quint16 kSerialPid = 0xA1DF;

    // Adds its port to the simulated serial list (with a raised line signal).
    PxKadeDevice(const QString& usbSerial, std::shared_ptr<HidBootloader> bootloader,
                 quint8 expectedGuard, int reappearDelayMs);
    ~PxKadeDevice() override;

    // Devices that appear together with the bootloader, at the same moment:
    // other units that happened to start their bootloader too.
    void setCompanions(const QList<SimHid::DevicePtr>& companions);

    int bootCommands() const;
    // Times its application came back (on a new port) after an update.
    int restartCount() const;
    int rejectedCommands() const; // the command with a wrong guard byte

protected:
    void onReceived(const QByteArray& bytes) override;

private:
    // Its application again, once its bootloader has started a new image:
    // the CDC port enumerates anew under the same USB serial number.
    void comeBack();

    mutable std::mutex m_stateMutex;
    QString m_usbSerial;
    int m_restarts = 0;
    std::shared_ptr<HidBootloader> m_bootloader;
    QList<SimHid::DevicePtr> m_companions;
    quint8 m_guard;
    int m_delayMs;
    QByteArray m_heard;
    int m_bootCommands = 0;
    int m_rejected = 0;
};

} // namespace SimBoot
