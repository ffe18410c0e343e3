#pragma once

#include "firmwareupdater.h"
#include "hidbootloaderchoice.h"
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

    UpdaterResult update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    InformationRead readInformation(const KvDeviceInfo& device) override;
    BootEntry setInBootMode(const KvDeviceInfo& device) override;
    // A TUNEX in application mode answers with its version byte.
    std::optional<quint8> versionInApplication(const KvDeviceInfo& device) override;

    // Second write pass of a two-pass image, every report answered. `start`
    // and `end` are positions in `image`: the second part of the image runs
    // from `start` (where the first pass was asked to stop) to `end` (the end
    // of the payload). The first pass sends whole reports and so may have sent
    // the beginning of this part already; the pass resumes at the image's
    // current position, which must lie between the two, so that every byte
    // reaches the device once and nothing beyond `end` does. The image must
    // be a random-access device.
    UpdaterResult proceed(const KvDeviceInfo& device, QIODevice* image, quint32 start,
                          quint32 end);
    // Asks an open TUNEX in application mode for its version byte.
    quint8 tunexFwVersion();
    // Opens a TUNEX running its application, asks for its version byte and
    // closes it again: nothing when it cannot be opened or does not answer
    // (an answer too short to hold the byte gives 0). Other units tell no
    // version in their application.
    std::optional<quint8> applicationVersion(const KvDeviceInfo& application);

protected:
    UpdaterResult writeSecondPass(const KvDeviceInfo& device, QIODevice* image, qint64 start,
                                  qint64 end) override;

private:
    std::optional<quint8> askTunexVersion();
    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    // Sends the reset the unit's application understands; a TUNEX first
    // tells its version byte into `versionByte`. Returns the library's text
    // of the send, the reason given when no bootloader appears.
    QString sendResetReport(const KvDeviceInfo& device, quint8* versionByte);
    static QList<KvDeviceInfo> listedBootloaders();
    // The bootloader of `unit` among those that appear after `before` was
    // listed (in its USB port where that is known), searched for a while.
    HidBootloaderChoice searchBootloader(const KvDeviceInfo& unit,
                                         const QList<KvDeviceInfo>& before);
    // Where a pass's reports are counted.
    HidReportLink::SentBytes passProgress();

    HidReportLink m_link;
};
