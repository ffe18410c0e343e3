#include "progresspage.h"

#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "ui_progresspage.h"
#include "updater/updaterselection.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QThread>

namespace {
// The wizard's buttons exist for the page only once the wizard has added it.
constexpr int kHelpButtonDelayMs = 10;
} // namespace

ProgressPage::ProgressPage(QWidget* parent) : BasePage(Progress, parent), ui(new Ui::ProgressPage)
{
    qInfo() << "ProgressPage::ProgressPage";
    ui->setupUi(this);
    m_pfw = new QByteArray;

    QTimer::singleShot(kHelpButtonDelayMs, this, &ProgressPage::addHelpButton);

    connect(m_downloader, &Downloader::progress, this, &ProgressPage::downloadProgress);
    connect(m_downloader, &Downloader::downloadFileComplete, this, &ProgressPage::downloadComplete);

    // Queued: the updaters run inside this page's slots and serve events only
    // between blocks, which is when the bar can repaint.
    for (FirmwareUpdater* updater : std::initializer_list<FirmwareUpdater*>{
             &m_hidupdater, &m_nx260Updater, &m_nx40vornUpdater, &m_pxkadeUpdater})
        connect(updater, &FirmwareUpdater::progress, ui->progressBar, &QProgressBar::setValue,
                Qt::QueuedConnection);

    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &ProgressPage::readFile);
}

ProgressPage::~ProgressPage()
{
    qInfo() << "virtual ProgressPage::~ProgressPage()";
    m_hidupdater.stop();
    m_nx260Updater.stop();
    m_nx40vornUpdater.stop();
    m_pxkadeUpdater.stop();
    // The question has no parent window; it goes with the page.
    delete m_stopQuestion;
    delete m_pfw;
    delete ui;
}

void ProgressPage::addHelpButton()
{
    if (!wizard())
        return;
    wizard()->setOption(QWizard::HaveHelpButton, true);
    // Translated like every other caption: a user who reads no English
    // must still find this button.
    setButtonText(QWizard::HelpButton, tr("Restart"));
}

void ProgressPage::initializePage()
{
    qInfo() << "virtual void ProgressPage::initializePage()";
    ui->progressBar->setValue(0);
    m_updateStarted = false;
    m_leave.reset();

    // Cancel is not tied to the updaters' stop(): it reaches this page
    // through the wizard's reject(), which asks before a write is stopped.
    // The Help button restarts the wizard here; manual mode is gone.
    QAbstractButton* help = wizard()->button(QWizard::HelpButton);
    help->disconnect();
    connect(help, &QAbstractButton::clicked, this, &ProgressPage::restartRequested);
}

void ProgressPage::cleanupPage()
{
    stopPendingWork();
    wizard()->button(QWizard::HelpButton)->disconnect();
}

void ProgressPage::restartRequested()
{
    if (requestLeave(Leave::Restart))
        wizard()->restart();
}

bool ProgressPage::requestLeave(Leave how)
{
    if (m_writer) {
        askToStopWrite(how);
        return false;
    }
    if (m_updating) {
        // Nothing written yet: the page goes as soon as the updater returns,
        // and writes nothing.
        m_leave = how;
        return false;
    }
    stopPendingWork();
    return true;
}

void ProgressPage::stopPendingWork()
{
    m_showTimer.stop();
    if (m_awaitingDownload) {
        // The aborted download completes at once; that completion is not
        // waited for any more.
        m_awaitingDownload = false;
        m_downloader->abortDownloadFw();
    }
}

void ProgressPage::askToStopWrite(Leave how)
{
    if (m_stopQuestion)
        return;
    // Asked without blocking: the write goes on while the user reads, so the
    // bootloader is not left waiting.
    auto* box = new QMessageBox(
        QMessageBox::Warning, tr("Stop updating"),
        tr("The firmware is being written. Stop now?\n\nThe device stays in its bootloader with "
           "its old firmware incomplete. A new update completes it."),
        QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this, box, how] {
        box->deleteLater();
        if (box->standardButton(box->clickedButton()) != QMessageBox::Yes || !m_writer)
            return;
        m_leave = how;
        m_writer->stop();
    });
    m_stopQuestion = box;
    box->show();
}

void ProgressPage::withdrawStopQuestion()
{
    // The write has ended: there is nothing left to stop.
    if (!m_stopQuestion)
        return;
    m_stopQuestion->disconnect(this);
    m_stopQuestion->hide();
    m_stopQuestion->deleteLater();
    m_stopQuestion = nullptr;
}

void ProgressPage::endUpdate()
{
    m_updating = false;
    m_writer = nullptr;
    withdrawStopQuestion();
    if (m_leave)
        QMetaObject::invokeMethod(this, &ProgressPage::finishLeaving, Qt::QueuedConnection);
}

void ProgressPage::finishLeaving()
{
    if (!m_leave)
        return;
    const Leave how = *m_leave;
    m_leave.reset();
    if (how == Leave::Restart) {
        stopPendingWork();
        wizard()->restart();
    } else {
        wizard()->reject();
    }
}

void ProgressPage::showEvent(QShowEvent* event)
{
    qInfo() << "virtual void ProgressPage::showEvent(QShowEvent*)";
    wizard()->button(QWizard::BackButton)->setEnabled(false);
    if (!m_updateStarted) {
        m_updateStarted = true;
        // Only here: a later show must not take Finish away after a success.
        wizard()->button(QWizard::FinishButton)->setEnabled(false);
        if (m_pathToFw.isEmpty()) {
            m_awaitingDownload = true;
            m_downloader->startDownloadFw();
        } else {
            m_showTimer.start(kLocalImageDelayMs);
        }
    }
    BasePage::showEvent(event);
}

void ProgressPage::downloadProgress(qint64 received, qint64 total)
{
    ui->m_status->setText(tr("Downloading firmware (%1 of %2 bytes)").arg(received).arg(total));
    if (total > 0)
        ui->progressBar->setValue(static_cast<int>(received * 100 / total));
}

void ProgressPage::downloadComplete()
{
    // The user may have left the page since; then the image is not wanted.
    if (!m_awaitingDownload)
        return;
    m_awaitingDownload = false;
    // A failed download may leave an earlier image behind; it is not the one
    // the user asked for.
    if (m_downloader->error().isEmpty())
        *m_pfw = m_downloader->file();
    else
        m_pfw->clear();
    updateFirmware();
}

void ProgressPage::showWarning(const QString& text)
{
    QMessageBox::warning(nullptr, tr("Warning"), text, QMessageBox::Ok);
}

void ProgressPage::readFile()
{
    QFile file(m_pathToFw);
    if (!file.open(QIODevice::ReadOnly)) {
        showWarning(tr("Can not open firmware file."));
        wizard()->back();
        return;
    }
    *m_pfw = file.readAll();
    file.close();
    if (m_pfw->isEmpty()) {
        showWarning(tr("Can not read firmware file."));
        return;
    }
    updateFirmware();
}

bool ProgressPage::checkName(QByteArray& fileName, QString deviceName)
{
    return ModelMagic::nameMatches(fileName, deviceName);
}

FirmwareUpdater* ProgressPage::chooseUpdater()
{
    switch (UpdaterSelection::forProgressPage(m_chosenDev)) {
    case UpdaterKind::NX40VORN:
        return &m_nx40vornUpdater;
    case UpdaterKind::NX260:
        return &m_nx260Updater;
    case UpdaterKind::PXKade:
        return &m_pxkadeUpdater;
    case UpdaterKind::Hid:
        break;
    }
    return &m_hidupdater;
}

QString ProgressPage::shortImageReason() const
{
    // A failed download leaves no image; its own error says why.
    if (m_pathToFw.isEmpty() && !m_downloader->error().isEmpty())
        return m_downloader->error();
    return tr(FirmwareImage::checkMessage(FirmwareImage::CheckResult::TooShort));
}

void ProgressPage::updateFirmware()
{
    qInfo() << "ProgressPage::updateFirmware() 1";
    m_updating = true;
    const auto updateDone = qScopeGuard([this] { endUpdate(); });
    bool state = false;
    ui->m_status->setText(tr("Your ") + KvDeviceInfo::deviceName(m_chosenDev) +
                          tr(" is updating firmware. Wait..."));

    FirmwareUpdater* pfwu = chooseUpdater();
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(*m_pfw);
    if (!header) {
        // Nothing shorter than the information block is ever read or written.
        pfwu->setError(shortImageReason());
        reportOutcome(false, pfwu);
        return;
    }
    const quint32 magic = header->magic;
    QByteArray buffName = header->name;
    const bool old_ble = header->onePass;
    const quint8 boot_size = static_cast<quint8>(header->bootSize & 0xFF);

    QBuffer image(m_pfw);
    image.open(QIODevice::ReadOnly);
    image.seek(m_INFOSIZE);

    const bool viaHidBootloader = pfwu == &m_hidupdater;
    if (viaHidBootloader && magic == ModelMagic::HID)
        state = checkName(buffName, KvDeviceInfo::deviceName(m_chosenDev));

    const FirmwareUpdater::FirmwareInfo info = pfwu->firmwareInfo(m_chosenDev);
    if (m_leave)
        return; // the user left while the device was read; nothing is written
    if (magic != ModelMagic::HID)
        state = ModelMagic::imageFitsDevice(magic, info.magic, viaHidBootloader, buffName,
                                            KvDeviceInfo::deviceName(m_chosenDev));

    if (state) {
        // Firmware runs on the device: whatever its source, exactly the bytes
        // about to be written must pass the image check.
        const FirmwareImage::CheckResult check = FirmwareImage::checkBytes(*m_pfw);
        if (check == FirmwareImage::CheckResult::Ok) {
            m_writer = pfwu;
            state = pfwu->update(m_chosenDev, &image, old_ble ? 0 : boot_size);
        } else {
            state = false;
            pfwu->setError(tr(FirmwareImage::checkMessage(check)));
        }
    } else {
        pfwu->setError(tr("The firmware does not match the type of device"));
    }
    qInfo() << "state = pfwu->update" << state;

    // Only the HID bootloader has a second pass; the other updaters have
    // already written the whole payload in the first.
    if (!old_ble && state && viaHidBootloader) {
        QCoreApplication::processEvents();
        QThread::msleep(kSecondPassPauseMs);
        // A stop confirmed between the passes: every pass starts with its
        // stop request cleared, so it is honoured here.
        if (m_leave) {
            state = false;
            pfwu->setError(tr("Update was stopped manually."));
        } else {
            state = m_hidupdater.proceed(m_chosenDev, &image, m_INFOSIZE + boot_size,
                                         static_cast<quint32>(image.size()));
        }
    }

    m_writer = nullptr;
    withdrawStopQuestion();
    reportOutcome(state, pfwu);
    qInfo() << "ProgressPage::():updateFirmware Done!";
}

void ProgressPage::reportOutcome(bool state, FirmwareUpdater* pfwu)
{
    if (state) {
        ui->m_status->setText(tr("Updating firmware is complete."));
        wizard()->button(QWizard::FinishButton)->setEnabled(true);
        wizard()->button(QWizard::CancelButton)->setEnabled(false);
        return;
    }
    showWarning(QCoreApplication::applicationName() + tr(" can not update firmware.\n") +
                tr("Error: ") + pfwu->lastError());
}
