#pragma once

#include <QLoggingCategory>

#include "firmwareupdater.h"
#include "hidreportlink.h"

Q_DECLARE_LOGGING_CATEGORY(HIDFIRMWAREUPDATER)

// Drives the maker's USB HID devices: resets the application into its
// bootloader, reads the information record and writes images in 48-byte
// reports, each pass closed by a one-byte answer.
class HidFirmwareUpdater : public FirmwareUpdater
{
    Q_OBJECT

public:
    // Command and answer codes of the bootloader.
    enum BLCMD : quint32 {
        BL_CMD_GET_ID = 1,
        BL_CMD_ERASE = 2, // never sent by this program
        BL_CMD_WRITE = 3,
        BL_CMD_DATA = 4,
        BL_CMD_CHECK = 5,
        BL_CMD_START = 6,
        BL_CMD_OK = 7,
        BL_CMD_ERROR = 8,
    };

    // Waiting for an answer report: this many reads of this many ms each
    // (about a minute, the bootloader may erase flash first).
    static constexpr int kAnswerAttempts = 1000;
    static constexpr int kAnswerReadTimeoutMs = 60;
    // Looking for the bootloader after a reset: this many device searches,
    // this many ms apart.
    static constexpr int kBootSearchAttempts = 50;
    static constexpr int kBootSearchIntervalMs = 200;
    // The single read of the information record.
    static constexpr int kInfoReadTimeoutMs = 100;

    // Adjust the waits above, for tests that must not sit out a minute; the
    // defaults are the constants. Shared with the PX-Kade updater.
    static void setAnswerWait(int attempts, int readTimeoutMs);
    static void setBootSearch(int attempts, int intervalMs);
    static void restoreDefaultWaits();
    static int answerAttempts();
    static int answerReadTimeoutMs();

    // Version byte of the last TUNEX put into boot mode; 0 until then.
    static quint8 m_tunexFwVersion;

    explicit HidFirmwareUpdater(QObject* parent = nullptr);
    ~HidFirmwareUpdater() override;

    bool update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    FirmwareInfo firmwareInfo(const KvDeviceInfo& device) override;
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

public slots:
    void stop() override;

private:
    bool waitAnswer();
    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    QString hidError();
    void sendResetReport(const KvDeviceInfo& device);
    static QList<KvDeviceInfo> listedBootloaders();
    bool searchBootloader(KvDeviceInfo& device, const QList<KvDeviceInfo>& before);

    std::atomic<bool> m_needStop{false};
    HidReportLink m_link;
};
