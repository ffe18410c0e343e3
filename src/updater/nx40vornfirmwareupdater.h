#pragma once

#include <QSerialPort>

#include "firmwareupdater.h"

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
    static bool isAcknowledgement(const QByteArray& bytes);
    static bool isInformationAnswer(const QByteArray& bytes);

public slots:
    void stop() override;

private:
    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    bool waitAnswer();
    void openBootloaderPort(const QString& portName, int settleMs);
    QByteArray readInformationAnswer();
    bool fail(const QString& reason);

    QSerialPort m_port;
    volatile bool m_stop = false;
};
