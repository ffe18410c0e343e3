#pragma once

#include <QSerialPort>

#include "firmwareupdater.h"
#include "protocol/nx40protocol.h"

// Drives the NX-40 VORN analyzer and the DeckHand accessories (see
// Nx40Protocol): a text command at the application's own baud rate starts the
// bootloader, which then speaks CRC-guarded frames at 115200 baud.
class NX40VORNFirmwareUpdater : public FirmwareUpdater
{
    Q_OBJECT

public:
    // Waiting for an acknowledgement: Nx40Waits::ackAttempts waits of this many ms.
    static constexpr int kAckAttempts = Nx40Waits().ackAttempts;
    static constexpr int kAckPollMs = 100;
    // The field's quiet waits (see Nx40Waits).
    static constexpr int kBootHandOverMs = Nx40Waits().bootHandOverMs;
    static constexpr int kBootloaderSettleMs = Nx40Waits().bootloaderSettleMs;
    static constexpr int kOpenSettleMs = Nx40Waits().openSettleMs;

    explicit NX40VORNFirmwareUpdater(const UpdaterTimings& timings = UpdaterTimings());
    ~NX40VORNFirmwareUpdater() override;

    bool update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    std::optional<FirmwareInfo> readInformation(const KvDeviceInfo& device) override;
    bool setInBootMode(KvDeviceInfo& device) override;

private:
    // How a wait for the acknowledgement of a frame ended.
    enum class Answer { Acknowledged, Refused, Stopped, Silent, PortLost };

    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    void openBootloaderPort(const QString& portName, int settleMs);
    bool receive(int waitMs);
    void send(const QByteArray& frameBytes);
    Answer waitAnswer();
    bool acknowledged();
    bool awaitInformation(Nx40Frame* frame);
    bool confirmStart();
    bool fail(const QString& reason);

    QSerialPort m_port;
    Nx40FrameReader m_reader;
};
