#pragma once

#include "firmwareupdater.h"
#include "hidreportlink.h"

// Drives the maker's USB HID devices: resets the application into its
// bootloader, reads the information record and writes images in 48-byte
// reports, each pass closed by a one-byte answer.
class HidFirmwareUpdater : public FirmwareUpdater
{
    Q_OBJECT

public:
    // The field's waits (see HidWaits).
    static constexpr int kAnswerAttempts = HidWaits().answerAttempts;
    static constexpr int kAnswerReadTimeoutMs = HidWaits().answerReadTimeoutMs;
    static constexpr int kBootSearchAttempts = HidWaits().bootSearchAttempts;
    static constexpr int kBootSearchIntervalMs = HidWaits().bootSearchIntervalMs;
    static constexpr int kInfoReadTimeoutMs = HidWaits().infoReadTimeoutMs;
    // Pause between the two passes of a two-pass image: the bootloader checks
    // the first part before it takes the rest.
    static constexpr int kSecondPassPauseMs = 100;

    explicit HidFirmwareUpdater(const UpdaterTimings& timings = UpdaterTimings(),
                                QObject* parent = nullptr);
    ~HidFirmwareUpdater() override;

    bool update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    std::optional<FirmwareInfo> readInformation(const KvDeviceInfo& device) override;
    bool setInBootMode(KvDeviceInfo& device) override;

    // Second write pass of a two-pass image, every report answered. `start`
    // and `end` are positions in `image`: the second part of the image runs
    // from `start` (where the first pass was asked to stop) to `end` (the end
    // of the payload). The first pass sends whole reports and so may have sent
    // the beginning of this part already; the pass resumes at the image's
    // current position, which must lie between the two, so that every byte
    // reaches the device once and nothing beyond `end` does. The image must
    // be a random-access device.
    bool proceed(const KvDeviceInfo& device, QIODevice* image, quint32 start, quint32 end);
    // Asks an open TUNEX in application mode for its version byte.
    quint8 tunexFwVersion();

protected:
    bool writeSecondPass(const KvDeviceInfo& device, QIODevice* image, qint64 start,
                         qint64 end) override;

private:
    bool waitAnswer();
    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    QString hidError();
    void sendResetReport(const KvDeviceInfo& device);
    static QList<KvDeviceInfo> listedBootloaders();
    bool searchBootloader(KvDeviceInfo& device, const QList<KvDeviceInfo>& before);

    HidReportLink m_link;
};
