#pragma once

#include "basepage.h"
#include "updater/hidfirmwareupdater.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"

#include <QPointer>
#include <QTimer>

#include <optional>

class QMessageBox;

namespace Ui {
class ProgressPage;
}

// Last page: obtains the image (download or local file), checks that it is
// sound and fits the device, writes it with the device's updater and shows
// the progress and the outcome.
class ProgressPage : public BasePage
{
    Q_OBJECT
public:
    explicit ProgressPage(QWidget* parent = nullptr);
    ~ProgressPage() override;

    void initializePage() override;
    void cleanupPage() override;

    // How the user leaves the page: Restart, or Cancel and the window's close
    // button.
    enum class Leave { Restart, Close };
    // True when the wizard may go at once: whatever was pending (the wait
    // before a local image is read, a download) has been stopped. False while
    // the page is busy with the device: during a write the user is asked
    // first; once the updater has returned, the page restarts or closes the
    // wizard itself.
    bool requestLeave(Leave how);

    // How long the page waits after it is shown before it reads a local image.
    static constexpr int kLocalImageDelayMs = 1000;
    // Pause between the two passes of a two-pass image.
    static constexpr int kSecondPassPauseMs = 100;

public slots:
    void addHelpButton();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void downloadProgress(qint64 received, qint64 total);
    void downloadComplete();
    void readFile();
    void restartRequested();
    void finishLeaving();

private:
    void updateFirmware();
    bool checkName(QByteArray& fileName, QString deviceName);
    FirmwareUpdater* chooseUpdater();
    QString shortImageReason() const;
    void reportOutcome(bool state, FirmwareUpdater* pfwu);
    void showWarning(const QString& text);
    void stopPendingWork();
    void askToStopWrite(Leave how);
    void withdrawStopQuestion();
    void endUpdate();

    Ui::ProgressPage* ui;
    QByteArray* m_pfw;
    HidFirmwareUpdater m_hidupdater;
    NX260FirmwareUpdater m_nx260Updater;
    NX40VORNFirmwareUpdater m_nx40vornUpdater;
    PXKadeFirmwareUpdater m_pxkadeUpdater;
    QTimer m_showTimer;
    // Set by the first show event after entering the page. A window system
    // may show the page more than once per entry (X11 does on the way in);
    // only the first show may start the update, or a second write would run
    // nested inside the first.
    bool m_updateStarted = false;
    // The image download this page started and still waits for.
    bool m_awaitingDownload = false;
    // updateFirmware() is running: the page is busy with the device.
    bool m_updating = false;
    // The updater while it writes; the one a confirmed stop is sent to.
    FirmwareUpdater* m_writer = nullptr;
    // The user has left the page; carried out once the updater has returned.
    std::optional<Leave> m_leave;
    QPointer<QMessageBox> m_stopQuestion;
};
