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

    UpdaterResult update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    InformationRead readInformation(const KvDeviceInfo& device) override;
    BootEntry setInBootMode(const KvDeviceInfo& device) override;

private:
    // How a wait for the acknowledgement of a frame ended.
    enum class Answer { Acknowledged, Refused, Stopped, Silent, PortLost };

    // Opens the port at the application's rate; a failure says why (the fix
    // when access was refused, else no text).
    UpdaterResult openDevice(const KvDeviceInfo& device);
    void closeDevice();
    // Opens the port at the bootloader's rate and waits `settleMs` for it to
    // settle; a refused port gives the fix, any other failure is left for the
    // exchange that follows to find.
    UpdaterResult openBootloaderPort(const QString& portName, int settleMs);
    bool receive(int waitMs);
    void send(const QByteArray& frameBytes);
    Answer waitAnswer();
    UpdaterResult acknowledged();
    bool awaitInformation(Nx40Frame* frame);
    UpdaterResult confirmStart();
    UpdaterResult fail(const UpdaterResult& failure);
    UpdaterResult fail(const QString& reason);

    QSerialPort m_port;
    Nx40FrameReader m_reader;
};
