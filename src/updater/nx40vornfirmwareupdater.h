#pragma once

#include <QSerialPort>

#include "core/nx40frame.h"
#include "firmwareupdater.h"

#include <atomic>

// Drives the NX-40 VORN analyzer and the DeckHand accessories: a text command
// at the application's own baud rate starts the bootloader, which then speaks
// CRC-guarded frames at 115200 baud (start byte, length, code, payload, CRC-8).
class NX40VORNFirmwareUpdater : public FirmwareUpdater
{
    Q_OBJECT

public:
    static constexpr quint8 kFrameStart = 0xAF;
    static constexpr qint32 kBootloaderBaudRate = 115200;
    // Rates the applications listen at.
    static constexpr qint32 kVornApplicationBaudRate = 38400;
    static constexpr qint32 kDeckHandApplicationBaudRate = 9600;
    static constexpr int kPayloadPerFrame = 64;
    static constexpr int kInfoAnswerSize = 64;
    // Waiting for an acknowledgement: this many waits of this many ms (about 10 s).
    static constexpr int kAckAttempts = 99;
    static constexpr int kAckPollMs = 100;
    // Quiet waits while the device changes mode: after the boot command, after
    // reopening at the bootloader's rate, and after opening the port to read
    // the record or write.
    static constexpr int kBootHandOverMs = 1000;
    static constexpr int kBootloaderSettleMs = 500;
    static constexpr int kOpenSettleMs = 1000;
    // Shorten the waits above for tests; the defaults are the constants.
    static void setAckAttempts(int attempts);
    static void setSettleWaits(int handOverMs, int bootloaderSettleMs, int openSettleMs);

    NX40VORNFirmwareUpdater();
    ~NX40VORNFirmwareUpdater() override;

    bool update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    FirmwareInfo firmwareInfo(const KvDeviceInfo& device) override;
    bool setInBootMode(KvDeviceInfo& device) override;

    // CRC-8 of all bytes of `buf` (the frames' checksum); `buf` is not changed.
    unsigned char crc8(QByteArray* buf);

    // The frames as they go on the wire.
    static QByteArray frame(quint8 command, const QByteArray& payload = QByteArray());
    // True when the first frame in `bytes` is an acknowledgement.
    static bool isAcknowledgement(const QByteArray& bytes);
    // The answer to the information request, cut out by Nx40FrameReader: the
    // 64-byte frame with answer code 4.
    static bool isInformationFrame(const Nx40Frame& frame);
    // The record an information frame carries; the other fields stay 0.
    static FirmwareInfo informationFrom(const Nx40Frame& frame);
    // Looks for the information frame in a whole reply read at once (noise
    // around it allowed); stores it in `frame` when one is given.
    static bool findInformationFrame(const QByteArray& reply, Nx40Frame* frame = nullptr);

public slots:
    void stop() override;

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
    // Set from the event loop or from another thread while update() runs.
    std::atomic<bool> m_stop{false};
};
