#pragma once

#include "basepage.h"

#include <QTimer>

namespace Ui {
class FwFilePage;
}
class FirmwareUpdater;

// Third page: puts the chosen device into its bootloader, shows what it
// reports about itself, asks the firmware service for the newest image and
// lets the user choose between that image and a local file.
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

private:
    bool checkFile();
    bool fillDeviceInfo();
    bool setInBootMode();
    bool hasDeviceOldestVer(const QString& dv, const QString& iv) const;
    QString deviceVersionText(quint32 magic, quint32 major, quint32 minor) const;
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
    // Set when the image check refused m_path; such a path never completes
    // the page while the local source is selected.
    bool m_pathFailedCheck;
    QByteArray m_stat;
    QTimer m_pxkadeRefreshTimer;

    static QString m_openPath;
    static int s_keepAlivePeriodMs;
};
