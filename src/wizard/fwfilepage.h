#pragma once

#include "basepage.h"
#include "engine/updatesession.h"

#include <QTimer>

namespace Ui {
class FwFilePage;
}

// Third page: has the update engine put the chosen device into its
// bootloader, shows what the device reports about itself, has the engine ask
// the firmware service for the newest image and lets the user choose between
// that image and a local file; the choice goes to the engine, which the
// progress page then runs. The device and service work runs in the engine;
// the page shows its results as they come.
class FwFilePage : public BasePage
{
    Q_OBJECT
public:
    explicit FwFilePage(Wizard& owner, QWidget* parent = nullptr);
    ~FwFilePage() override;

    // Starting location of the open-file dialog, from the "path" option.
    void setOpenPath(const QString& path);

    // Period of the PX-Kade keep-alive (kPxkadeRefreshPeriodMs unless
    // changed; tests shorten it).
    static constexpr int kPxkadeRefreshPeriodMs = 10000;
    void setKeepAlivePeriodMs(int ms);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;

    bool updateFromInternet() const;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void openFile();
    void changeFileSource();
    void showMoreInfo();
    void on_pxkadeRefreshTimerTick();
    void fillDeviceInfo(const UpdateSession::DeviceReport& report);
    void sessionStage(UpdateSession::Stage stage);
    void showLatestVersion(const QString& version, bool newer);
    void sessionFinished(const UpdateSession::Result& result);

private:
    bool checkFile();
    // The chosen file lies in a bundle folder: its manifest entry is read
    // and the file checked against it (a warning and false when the bundle
    // is refused), and the bundle's version is shown beside the device's.
    bool checkBundle();
    void showBundleVersion();
    // The bundle's image is older than the device's firmware; the user is
    // asked whether to write it anyway.
    bool confirmOlderImage();
    void showOpenFileIcon();
    void setInBootMode();
    void startPreparing();
    void stopPreparing();
    void reportBootModeFailure(const UpdateSession::Result& result);
    void checkInternetVersion();
    void stopQuery();
    void showQueryFailure(const UpdateSession::Result& result);
    void offerImage();
    void markComplete();
    bool sourceReady() const;
    void showWarning(const QString& text);

    Ui::FwFilePage* ui;
    QString m_path;
    QString m_openPath;
    QString m_devVer;
    // The version a bundle's manifest gives the chosen file; empty when the
    // file lies in no bundle.
    QString m_bundleVersion;
    bool m_isComplete;
    bool m_needBack;
    // The engine is putting the device into its bootloader and reading it;
    // the page cannot be complete before the device has answered.
    bool m_preparing = false;
    // The engine was still busy when the page was entered again: it is
    // stopped, and the device is prepared once it has returned.
    bool m_prepareWhenIdle = false;
    // The engine asks the service for this page; its answer is shown.
    bool m_querying = false;
    // The service named the latest image on this visit, and whether it is
    // newer than the device's firmware.
    bool m_latestKnown = false;
    bool m_latestNewer = false;
    // Set when the image check refused m_path; such a path never completes
    // the page while the local source is selected.
    bool m_pathFailedCheck;
    QTimer m_pxkadeRefreshTimer;
};
