#pragma once

#include <QSerialPort>

#include "firmwareupdater.h"
#include "protocol/nx260protocol.h"


// Drives the analyzers behind a USB-serial converter whose bootloader speaks
// the byte protocol: "BOOTLOADER\n" starts it, "1" asks for the information
// record, "3" starts a write of 512-byte blocks, each answered by a return code.
class NX260FirmwareUpdater : public FirmwareUpdater
{
    Q_OBJECT

public:
    enum ReturnCode : int {
        Complete = 0,
        EraseError = 1,
        WriteFwError = 2,
        AppSizeError = 3,
        CrcMCUError = 4,
        CrcFlashError = 5,
        TimeoutMCUError = 6,
        FirmwareTypeError = 7,
        TimeoutError = 8,
        OpenFwError = 9,
        OpenPortError = 10,
        WritePortError = 11,
        ReadPortError = 12,
    };

    static constexpr qint32 kBaudRate = Nx260Protocol::kBaudRate;
    static constexpr int kBlockSize = Nx260Protocol::kBlockSize;
    // Waiting for a return code: Nx260Waits::answerAttempts waits of this many ms.
    static constexpr int kAnswerAttempts = Nx260Waits().answerAttempts;
    static constexpr int kAnswerPollMs = 50;

    explicit NX260FirmwareUpdater(const UpdaterTimings& timings = UpdaterTimings(),
                                  QObject* parent = nullptr);
    ~NX260FirmwareUpdater() override;

    UpdaterResult update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    InformationRead readInformation(const KvDeviceInfo& device) override;
    BootEntry setInBootMode(const KvDeviceInfo& device) override;

private:
    // How a wait for a return code ended.
    enum class Wait { Answer, Stopped, TimedOut, PortLost };

    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    void dropStaleInput();
    Wait waitAnswer();
    QString textError(ReturnCode code);
    bool writeAll(const QByteArray& bytes);
    // What came in answer to the information request; a port lost on the way
    // makes `failure` say so.
    QByteArray readInfoAnswer(UpdaterResult* failure);
    // Sends the information request and reads its answer.
    QByteArray requestInformation(UpdaterResult* failure);
    UpdaterResult fail(ReturnCode code);
    UpdaterResult failAndClose(const UpdaterResult& failure);
    UpdaterResult failAndClose(ReturnCode code);
    // A port that would not open: the fix when access was refused, else the
    // OpenPortError text.
    UpdaterResult failToOpen();

    QSerialPort m_port;
};
