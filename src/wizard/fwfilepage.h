#pragma once

#include "basepage.h"
#include "engine/updatesession.h"

#include <QTimer>

namespace Ui {
class FwFilePage;
}

// Third page: has the update engine put the chosen device into its
// bootloader, shows what the device reports about itself, asks the firmware
// service for the newest image and lets the user choose between that image
// and a local file. The device work runs in the engine; the page shows its
// results as they come.
class FwFilePage : public BasePage
{
    Q_OBJECT
public:
    explicit FwFilePage(QWidget* parent = nullptr);
    ~FwFilePage() override;

    // Starting location of the open-file dialog, from the "path" option.
    static void setOpenPath(const QString& path);

    // Period of the PX-Kade keep-alive for pages created from now on
    // (kPxkadeRefreshPeriodMs unless changed; tests shorten it).
    static constexpr int kPxkadeRefreshPeriodMs = 10000;
    static void setKeepAlivePeriodMs(int ms);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;
    int nextId() const override;

    void checkInternetVersion();
    bool updateFromInternet() const;
    void setStatistic(const QByteArray& data);
    qint64 infoSize() const { return m_INFOSIZE; }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void openFile();
    void downloadComplete();
    void changeFileSource();
    void showMoreInfo();
    void on_pxkadeRefreshTimerTick();
    void fillDeviceInfo(const UpdateSession::DeviceReport& report);
    void sessionFinished(const UpdateSession::Result& result);

private:
    bool checkFile();
    void showOpenFileIcon();
    void setInBootMode();
    void startPreparing();
    void stopPreparing();
    void reportBootModeFailure(const UpdateSession::Result& result);
    bool hasDeviceOldestVer(const QString& dv, const QString& iv) const;
    void markComplete();
    bool sourceReady() const;
    void showWarning(const QString& text);
    static bool isPxKade(const KvDeviceInfo& device);

    Ui::FwFilePage* ui;
    QString m_path;
    QString m_revision;
    QString m_devVer;
    bool m_isComplete;
    bool m_wasClicked;
    bool m_needBack;
    // The engine is putting the device into its bootloader and reading it;
    // the page cannot be complete before the device has answered.
    bool m_preparing = false;
    // The engine was still busy when the page was entered again: it is
    // stopped, and the device is prepared once it has returned.
    bool m_prepareWhenIdle = false;
    // Set when the image check refused m_path; such a path never completes
    // the page while the local source is selected.
    bool m_pathFailedCheck;
    QByteArray m_stat;
    QTimer m_pxkadeRefreshTimer;

    static QString m_openPath;
    static int s_keepAlivePeriodMs;
};
