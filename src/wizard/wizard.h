#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QWizard>

#include <memory>

class Downloader;
class FwFilePage;
class UpdateSession;

// The program's single window: the four pages in their fixed order, as views
// of one update engine. The wizard owns the engine and the firmware-service
// client it uses, and keeps what one page chooses for the next.
class Wizard : public QWizard
{
    Q_OBJECT
public:
    explicit Wizard(QWidget* parent = nullptr);
    ~Wizard() override;

    // The engine every page works through, and its firmware-service client.
    UpdateSession* session() const { return m_session.get(); }
    Downloader* downloader() const;

    // The device to update: chosen on the first or second page; the firmware
    // source page replaces it with the record of the device in its
    // bootloader.
    KvDeviceInfo chosenDevice() const { return m_chosenDevice; }
    void setChosenDevice(const KvDeviceInfo& device) { m_chosenDevice = device; }

    // Starting location of the open-file dialog, from the "path" option.
    void setOpenPath(const QString& path);

    // Cancel, Escape and the window's close button. During an update the
    // progress page decides when the window may go; the manual dialog goes
    // with it.
    void reject() override;

protected:
    // Next (and Finish): the manual dialog closes before the next page
    // opens the device it may hold.
    bool validateCurrentPage() override;

private:
    void closeManualDialog();
    // A proxy wants credentials: the user is asked; Cancel leaves them empty.
    void askProxyCredentials(const QString& proxy, QString* user, QString* password);

    // The session owns the firmware-service client it uses, and stops and
    // waits for a running update before that client goes.
    std::unique_ptr<UpdateSession> m_session;
    KvDeviceInfo m_chosenDevice;
    FwFilePage* m_fwFilePage = nullptr;
};
