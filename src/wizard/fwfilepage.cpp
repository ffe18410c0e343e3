#include "fwfilepage.h"

#include "core/bundlemanifest.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "core/outsidetext.h"
#include "ui_fwfilepage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>
#include <QSslSocket>

#include <memory>

Q_LOGGING_CATEGORY(FWFILE, "fwfile")

namespace {

constexpr int kSourceRecheckDelayMs = 3000;

const char kSettingsFile[] = "sets.ini";
const char kLocalKey[] = "local";
const char kLastPathKey[] = "lastpath";
const char kLastBinKey[] = "lastbin";
const char kOpenFileIcon[] = ":/images/open_t.png";

// The settings live beside the user's work, in the current directory.
std::unique_ptr<QSettings> settings()
{
    return std::make_unique<QSettings>(QString::fromLatin1(kSettingsFile), QSettings::IniFormat);
}

const char* selectionLogText(UpdaterKind kind)
{
    switch (kind) {
    case UpdaterKind::Hid:
        return "m_chosenDev.type() == KvDeviceInfo::HID";
    case UpdaterKind::NX40VORN:
        return "m_chosenDev.type() == NX-40.VORN";
    case UpdaterKind::PXKade:
        return "m_chosenDev.type() == PX-Kade";
    case UpdaterKind::NX260:
        break;
    }
    return "m_chosenDev.type() == 260 orbit";
}

} // namespace

void FwFilePage::setKeepAlivePeriodMs(int ms)
{
    // A running timer starts over with the new period.
    m_pxkadeRefreshTimer.setInterval(ms);
}

void FwFilePage::setOpenPath(const QString& path)
{
    m_openPath = path;
}

FwFilePage::FwFilePage(Wizard& owner, QWidget* parent)
    : BasePage(Firmware, owner, parent), ui(new Ui::FwFilePage), m_isComplete(false),
      m_needBack(false), m_pathFailedCheck(false)
{
    ui->setupUi(this);
    // What the service and the device report is shown as text, never as
    // markup.
    for (QLabel* label : {ui->label_5, ui->m_sn, ui->m_rev, ui->m_devVer, ui->m_inetVer,
                          ui->m_bundleVer, ui->m_infoTop, ui->m_infoBottom})
        label->setTextFormat(Qt::PlainText);
    // Shown only for a file that lies in a bundle.
    showBundleVersion();

    connect(ui->pushButton, &QPushButton::clicked, this, &FwFilePage::openFile);
    connect(ui->m_fileRB, &QRadioButton::clicked, this, &FwFilePage::changeFileSource);
    connect(ui->m_inetRB, &QRadioButton::clicked, this, &FwFilePage::changeFileSource);
    connect(ui->m_moreInfo, &QLabel::linkActivated, this, &FwFilePage::showMoreInfo);
    connect(&m_pxkadeRefreshTimer, &QTimer::timeout, this, &FwFilePage::on_pxkadeRefreshTimerTick);
    connect(&m_session, &UpdateSession::deviceReady, this, &FwFilePage::fillDeviceInfo);
    connect(&m_session, &UpdateSession::stageChanged, this, &FwFilePage::sessionStage);
    connect(&m_session, &UpdateSession::latestVersionKnown, this, &FwFilePage::showLatestVersion);
    connect(&m_session, &UpdateSession::finished, this, &FwFilePage::sessionFinished);

    // Runs from the start: a PX-Kade already in its bootloader is kept awake
    // while the user is still on the earlier pages.
    m_pxkadeRefreshTimer.start(kPxkadeRefreshPeriodMs);

    ui->m_moreInfo->setText(QStringLiteral("<a href=\" \">") + tr("More info") +
                            QStringLiteral("...</a>"));
    qInfo() << "FwFilePage::ctor";
}

FwFilePage::~FwFilePage()
{
    m_pxkadeRefreshTimer.stop();
    delete ui;
}

void FwFilePage::showWarning(const QString& text)
{
    QMessageBox::warning(nullptr, tr("Warning"), text, QMessageBox::Ok);
}

void FwFilePage::initializePage()
{
    qInfo() << "virtual void FwFilePage::initializePage()";
    qInfo() << "   ***   FwFilePage::initializePage() start" << m_isComplete;
    qInfo() << "* 1 " << QSslSocket::sslLibraryBuildVersionString();
    qInfo() << "* 2" << QSslSocket::supportsSsl();
    qInfo() << "* 3" << QSslSocket::sslLibraryVersionString();

    const bool local = settings()->value(kLocalKey, false).toBool();
    ui->m_fileRB->setChecked(local);
    ui->m_inetRB->setChecked(!local);
    ui->lineEdit->setVisible(local);
    ui->pushButton->setVisible(local);
    showOpenFileIcon();
    changeFileSource();

    m_path = settings()->value(kLastBinKey, QString()).toString();
    m_pathFailedCheck = false;
    m_devVer.clear();
    if (!m_path.isEmpty())
        m_pathFailedCheck = !checkBundle();
    offerImage();
    // The remembered image is checked again, on the very bytes written, by
    // the progress page.
    ui->lineEdit->setText(m_path.isEmpty() ? tr("Choose file") : m_path);

    ui->m_infoTop->setText(tr("Please wait. Trying to get last update from the Internet."));
    for (QLabel* label : {ui->m_inetVer, ui->m_devVer, ui->m_sn, ui->m_rev, ui->m_infoBottom})
        label->clear();
    ui->m_moreInfo->show();

    // An answer of an earlier visit says nothing about this device.
    m_latestKnown = false;
    m_latestNewer = false;
    // A remembered image completes the page for the local source only; the
    // Internet source waits for the service's link.
    m_isComplete = sourceReady();
    // The device information follows once the device has answered
    // (fillDeviceInfo), then the query; a failure steps back
    // (sessionFinished).
    m_needBack = false;
    setInBootMode();
    emit completeChanged();

    if (!m_isComplete) {
        QTimer::singleShot(kSourceRecheckDelayMs, this, [this] {
            qInfo() << "   ***   FwFilePage::initializePage() singleShot" << m_isComplete;
            // Once the user has moved on, the choice belongs to the update.
            if (wizard() && wizard()->currentPage() == this)
                changeFileSource();
        });
    }
}

void FwFilePage::showOpenFileIcon()
{
    // Decoding the first image of a run loads every image-format plug-in,
    // several milliseconds the first window does not need: the button gets
    // its icon once this page is entered.
    if (ui->pushButton->icon().isNull())
        ui->pushButton->setIcon(QIcon(QString::fromLatin1(kOpenFileIcon)));
}

void FwFilePage::setInBootMode()
{
    const KvDeviceInfo device = chosenDevice();
    qInfo() << "FwFilePage::setInBootMode() start: "
            << OutsideText::singleLine(device.systemName());
    qInfo() << selectionLogText(UpdateSession::prepareKind(device));
    m_preparing = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_session.isRunning()) {
        // Still busy from an earlier visit of this page.
        m_prepareWhenIdle = true;
        m_session.cancel();
        return;
    }
    startPreparing();
}

void FwFilePage::startPreparing()
{
    m_session.setDevice(chosenDevice());
    m_session.prepare();
}

void FwFilePage::stopPreparing()
{
    if (!m_preparing)
        return;
    m_preparing = false;
    QApplication::restoreOverrideCursor();
}

void FwFilePage::cleanupPage()
{
    // Going back while the device is being prepared: the engine stops, and
    // what it still reports is not shown.
    if (m_preparing) {
        stopPreparing();
        m_prepareWhenIdle = false;
        m_session.cancel();
    }
    // The answer would describe a visit the user has left.
    stopQuery();
    BasePage::cleanupPage();
}

void FwFilePage::sessionFinished(const UpdateSession::Result& result)
{
    if (m_prepareWhenIdle) {
        m_prepareWhenIdle = false;
        startPreparing();
        return;
    }
    if (result.operation == UpdateSession::Operation::QueryLatest && m_querying) {
        m_querying = false;
        if (!result.ok())
            showQueryFailure(result);
        return;
    }
    if (result.operation != UpdateSession::Operation::Prepare || !m_preparing)
        return;
    stopPreparing();
    if (result.ok()) {
        emit completeChanged();
        checkInternetVersion();
        return;
    }
    reportBootModeFailure(result);
}

void FwFilePage::reportBootModeFailure(const UpdateSession::Result& result)
{
    QString message = tr("Can not set device in boot mode.");
    if (result.failure == UpdateSession::Failure::AccessRefused ||
        result.failure == UpdateSession::Failure::NoDeviceAnswer) {
        // The device is in its bootloader, or cannot be reached at all: the
        // text says what is wrong and what to do.
        message = result.errorText;
    } else if (chosenDevice().type() == KvDeviceInfo::Serial) {
        const QString next = wizard()->buttonText(QWizard::NextButton).remove(QLatin1Char('&'));
        message +=
            QLatin1Char('\n') + tr("You should power on your analyzer and click %1.").arg(next);
    }
    qInfo() << "FwFilePage::setInBootMode()" << message;
    showWarning(message);
    m_needBack = true;
    if (wizard() && wizard()->currentPage() == this)
        wizard()->back();
}

void FwFilePage::fillDeviceInfo(const UpdateSession::DeviceReport& report)
{
    if (!m_preparing)
        return;
    qInfo() << "FwFilePage::setInBootMode() return " << true;
    const bool pxKadeApplication =
        UpdateSession::prepareKind(chosenDevice()) == UpdaterKind::PXKade;
    // The record as the engine reached the bootloader: a HID device after a
    // reset, the PX-Kade's HID bootloader for its serial application.
    setChosenDevice(report.device);
    // Only the bootloader a PX-Kade application was switched to must be kept
    // awake, until the write begins.
    if (!pxKadeApplication || !UpdateSession::needsKeepAlive(report.device))
        m_pxkadeRefreshTimer.stop();

    const FirmwareUpdater::FirmwareInfo& info = report.info;
    qInfo() << "FwFilePage::fillDeviceInfo";
    qInfo() << "   Magic: " << info.magic;
    qInfo() << "   Major: " << info.major;
    qInfo() << "   Minor: " << info.minor;
    qInfo() << "   Sn: " << info.sn;
    qInfo() << "   Rev: " << info.rev;
    qInfo() << "   Magic: " << QString::number(info.magic, 16);

    if (report.recognised) {
        ui->m_rev->setText(report.revisionText);
        m_devVer = report.versionText;
    } else {
        ui->m_rev->setText(tr("unknown"));
        m_devVer = tr("unknown");
    }
    ui->m_devVer->setText(m_devVer);
    showBundleVersion();

    qInfo() << "   m_chosenDev.type() ";
    ui->m_sn->setText(OutsideText::singleLine(report.serialText));
    ui->label_5->setText(OutsideText::singleLine(report.modelName));
    qInfo() << "FwFilePage::fillDeviceInfo() end, ret " << report.recognised;
}

void FwFilePage::markComplete()
{
    m_isComplete = sourceReady();
}

// Whether the selected source has an image to offer: the local source a
// chosen file that passed its check, the Internet source the service's link.
// A link never stands in for a missing local file.
bool FwFilePage::sourceReady() const
{
    if (ui->m_fileRB->isChecked())
        return !m_path.isEmpty() && !m_pathFailedCheck;
    return m_latestKnown;
}

// The engine writes what the page offers: the chosen file or the service's
// latest image. The progress page starts the engine with it.
void FwFilePage::offerImage()
{
    if (ui->m_fileRB->isChecked())
        m_session.setImageFile(m_path);
    else
        m_session.setImageFromService();
}

void FwFilePage::changeFileSource()
{
    qInfo() << "   ***   FwFilePage::changeFileSource() 1:" << m_isComplete;
    const bool local = ui->m_fileRB->isChecked();
    settings()->setValue(kLocalKey, local);

    if (local) {
        ui->lineEdit->show();
        ui->pushButton->show();
        ui->m_infoTop->setText(tr("You should choose firmware file or download latest."));
        ui->m_infoBottom->clear();
        m_isComplete = sourceReady();
        qInfo() << "   ***   FwFilePage::changeFileSource() 2:" << m_isComplete << m_path;
        ui->m_moreInfo->hide();
    } else {
        ui->lineEdit->hide();
        ui->pushButton->hide();
        ui->m_moreInfo->show();
        if (m_latestKnown) {
            m_isComplete = true;
            qInfo() << "   ***   FwFilePage::changeFileSource() 3:" << m_isComplete
                    << "m_downloader->hasDownloadLink";
            if (m_latestNewer)
                ui->m_infoTop->setText(tr("The latest version of firmware is available.\nClick "
                                          "Next for downloading and updating firmware."));
            else
                ui->m_infoTop->setText(tr("Click Next for downloading and updating firmware."));
        } else {
            qInfo() << "   ***   FwFilePage::changeFileSource() 4:" << m_isComplete
                    << " ! m_downloader->hasDownloadLink";
            m_isComplete = false;
            if (m_session.stage() == UpdateSession::Stage::QueryingService)
                ui->m_infoTop->setText(
                    tr("Please wait. Trying to get last update from the Internet."));
            else
                ui->m_infoTop->setText(
                    tr("Can't find latest firmware.\nYou should choose it manually."));
        }
    }
    offerImage();
    emit completeChanged();
}

bool FwFilePage::checkFile()
{
    const FirmwareImage::CheckResult result = FirmwareImage::checkFile(m_path);
    if (result == FirmwareImage::CheckResult::Ok)
        return true;
    showWarning(FirmwareImage::checkMessageText(result));
    return false;
}

bool FwFilePage::checkBundle()
{
    m_bundleVersion.clear();
    const QFileInfo file(m_path);
    const QString folder = file.absolutePath();
    QString error;
    if (BundleManifest::isBundle(folder)) {
        const std::optional<BundleManifest> manifest = BundleManifest::read(folder, &error);
        // A file the manifest does not name is an image like any other.
        const std::optional<BundleManifest::Entry> entry =
            manifest ? manifest->findByFile(file.fileName()) : std::nullopt;
        if (entry && BundleManifest::readImage(folder, *entry, &error))
            m_bundleVersion = entry->version;
    }
    showBundleVersion();
    if (error.isEmpty())
        return true;
    showWarning(tr("The bundle is refused: %1").arg(error));
    return false;
}

void FwFilePage::showBundleVersion()
{
    const bool shown = !m_bundleVersion.isEmpty();
    ui->m_bundleLabel->setVisible(shown);
    ui->m_bundleVer->setVisible(shown);
    if (!shown)
        return;
    const QString version = OutsideText::singleLine(m_bundleVersion);
    if (m_devVer.isEmpty()) {
        ui->m_bundleVer->setText(version);
        return;
    }
    const bool newer = FirmwareQuery::hasDeviceOldestVer(m_devVer, m_bundleVersion);
    const bool older = FirmwareQuery::hasDeviceOldestVer(m_bundleVersion, m_devVer);
    ui->m_bundleVer->setText(newer   ? tr("%1 (newer than the device's)").arg(version)
                             : older ? tr("%1 (older than the device's)").arg(version)
                                     : tr("%1 (the same as the device's)").arg(version));
}

bool FwFilePage::confirmOlderImage()
{
    if (m_bundleVersion.isEmpty() || m_devVer.isEmpty() ||
        !FirmwareQuery::hasDeviceOldestVer(m_bundleVersion, m_devVer))
        return true;
    return QMessageBox::question(
               nullptr, tr("Warning"),
               tr("This image is older than the firmware on the device. Write it anyway?"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void FwFilePage::openFile()
{
    // Without a start directory from the command line, the directory of the
    // last picked file is the better guess than the platform's default.
    const QString startDir =
        m_openPath.isEmpty() ? settings()->value(kLastPathKey, QString()).toString() : m_openPath;
    const QString picked = QFileDialog::getOpenFileName(this, tr("Open firmware file"), startDir,
                                                        QStringLiteral("*.bin"));
    m_path = picked;
    ui->lineEdit->setText(picked);
    offerImage();

    if (!picked.isEmpty()) {
        settings()->setValue(kLastPathKey, QFileInfo(picked).absolutePath());
        m_isComplete = checkFile() && checkBundle();
        m_pathFailedCheck = !m_isComplete;
        if (m_isComplete)
            settings()->setValue(kLastBinKey, picked);
    } else {
        m_pathFailedCheck = false;
        ui->lineEdit->setText(tr("Choose file"));
        m_isComplete = false;
    }
    emit completeChanged();
}

bool FwFilePage::isComplete() const
{
    return m_isComplete && !m_preparing;
}

bool FwFilePage::validatePage()
{
    // Next may be pressed only on a complete page, but the wizard can be
    // moved on by other means: never without an image from the chosen source,
    // nor before the device has answered.
    if (!sourceReady() || m_preparing)
        return false;
    if (ui->m_fileRB->isChecked() && !confirmOlderImage())
        return false;
    // A local file is written without the service's answer; the engine must
    // be free for the write.
    stopQuery();
    return true;
}

void FwFilePage::showEvent(QShowEvent* event)
{
    if (m_needBack)
        wizard()->back();
    BasePage::showEvent(event);
}

void FwFilePage::showMoreInfo()
{
    // Links in the service's text are not followed.
    QMessageBox box(QMessageBox::Information, tr("More info"),
                    OutsideText::multiLine(m_session.serviceInfo()), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void FwFilePage::on_pxkadeRefreshTimerTick()
{
    qInfo() << "void FwFilePage::on_pxkadeRefreshTimerTick()";
    // The engine keeps only a PX-Kade bootloader awake.
    m_session.keepAlive(chosenDevice());
}

// --- The firmware service ---------------------------------------------------

bool FwFilePage::updateFromInternet() const
{
    return ui->m_inetRB->isChecked();
}

void FwFilePage::checkInternetVersion()
{
    m_querying = m_session.queryLatest();
}

void FwFilePage::stopQuery()
{
    if (!m_querying)
        return;
    m_querying = false;
    // Ends the query at once; its end is not shown.
    m_session.cancel();
}

void FwFilePage::sessionStage(UpdateSession::Stage stage)
{
    if (!m_querying || stage != UpdateSession::Stage::QueryingService)
        return;
    // The firmware version is the one the device reported when the engine
    // read it, moments ago on entering this page.
    const QUrl url = m_session.lastQueryUrl();
    qCDebug(FWFILE) << "Start downloading info from " << url.toString();
    qDebug() << "FwFilePage::checkInternetVersion()" << url.toString();
}

void FwFilePage::showLatestVersion(const QString& version, bool newer)
{
    if (!m_querying)
        return;
    qInfo() << "FwFilePage::downloadComplete() 1";
    m_latestKnown = true;
    m_latestNewer = newer;
    ui->m_inetVer->setText(OutsideText::singleLine(version));
    if (!newer) {
        ui->m_infoTop->clear();
        ui->m_infoBottom->setText(tr("You have the latest version of firmware."));
        ui->m_moreInfo->show();
        markComplete();
        emit completeChanged();
        return;
    }
    ui->m_infoTop->setText(tr("The latest version of firmware is available.\nClick Next for "
                              "downloading and updating firmware."));
    markComplete();
    emit completeChanged();
    qInfo() << "FwFilePage::downloadComplete() end";
}

void FwFilePage::showQueryFailure(const UpdateSession::Result& result)
{
    if (result.failure == UpdateSession::Failure::Stopped)
        return;
    qInfo() << "FwFilePage::downloadComplete() 1";
    if (result.failure == UpdateSession::Failure::NoLatestImage) {
        const QString message = tr("The latest version of firmware was not found.\nMore info: ") +
                                OutsideText::multiLine(m_session.serviceInfo());
        ui->m_infoBottom->setText(message);
        qInfo() << "!m_downloader->hasDownloadLink()" << message;
        return;
    }
    qInfo() << "+++" << m_session.serviceError();
    ui->m_infoBottom->setText(result.errorText);
    qInfo() << "FwFilePage::downloadComplete() " << result.errorText;
    ui->m_moreInfo->hide();
    changeFileSource();
}
