#include "fwfilepage.h"

#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "core/outsidetext.h"
#include "engine/updatesession.h"
#include "ui_fwfilepage.h"
#include "updater/updaterselection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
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

QString FwFilePage::m_openPath;
int FwFilePage::s_keepAlivePeriodMs = FwFilePage::kPxkadeRefreshPeriodMs;

void FwFilePage::setKeepAlivePeriodMs(int ms)
{
    s_keepAlivePeriodMs = ms;
}

void FwFilePage::setOpenPath(const QString& path)
{
    m_openPath = path;
}

FwFilePage::FwFilePage(QWidget* parent)
    : BasePage(Firmware, parent), ui(new Ui::FwFilePage), m_isComplete(false), m_wasClicked(false),
      m_needBack(false), m_pathFailedCheck(false)
{
    ui->setupUi(this);
    // What the service and the device report is shown as text, never as
    // markup.
    for (QLabel* label : {ui->label_5, ui->m_sn, ui->m_rev, ui->m_devVer, ui->m_inetVer,
                          ui->m_infoTop, ui->m_infoBottom})
        label->setTextFormat(Qt::PlainText);

    connect(ui->pushButton, &QPushButton::clicked, this, &FwFilePage::openFile);
    connect(ui->m_fileRB, &QRadioButton::clicked, this, &FwFilePage::changeFileSource);
    connect(ui->m_inetRB, &QRadioButton::clicked, this, &FwFilePage::changeFileSource);
    connect(ui->m_moreInfo, &QLabel::linkActivated, this, &FwFilePage::showMoreInfo);
    connect(m_downloader, &Downloader::downloadInfoComplete, this, &FwFilePage::downloadComplete);
    connect(&m_pxkadeRefreshTimer, &QTimer::timeout, this, &FwFilePage::on_pxkadeRefreshTimerTick);
    connect(m_session, &UpdateSession::deviceReady, this, &FwFilePage::fillDeviceInfo);
    connect(m_session, &UpdateSession::finished, this, &FwFilePage::sessionFinished);

    // Runs from the start: a PX-Kade already in its bootloader is kept awake
    // while the user is still on the earlier pages.
    m_pxkadeRefreshTimer.start(s_keepAlivePeriodMs);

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

    m_pathToFw = settings()->value(kLastBinKey, QString()).toString();
    m_path = m_pathToFw;
    m_pathFailedCheck = false;
    // The remembered image is checked again, on the very bytes written, by
    // the progress page.
    ui->lineEdit->setText(m_path.isEmpty() ? tr("Choose file") : m_path);

    ui->m_infoTop->setText(tr("Please wait. Trying to get last update from the Internet."));
    for (QLabel* label : {ui->m_inetVer, ui->m_devVer, ui->m_sn, ui->m_rev, ui->m_infoBottom})
        label->clear();
    ui->m_moreInfo->show();

    m_downloader->reset();
    // A remembered image completes the page for the local source only; the
    // Internet source waits for the service's link.
    m_isComplete = sourceReady();
    // The device information and the query follow once the device has
    // answered (fillDeviceInfo); a failure steps back (sessionFinished).
    m_needBack = false;
    setInBootMode();
    emit completeChanged();

    if (!m_isComplete) {
        QTimer::singleShot(kSourceRecheckDelayMs, this, [this] {
            qInfo() << "   ***   FwFilePage::initializePage() singleShot" << m_isComplete;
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
    qInfo() << "FwFilePage::setInBootMode() start: "
            << OutsideText::singleLine(m_chosenDev.systemName());
    qInfo() << selectionLogText(UpdaterSelection::forSourcePage(m_chosenDev));
    m_preparing = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_session->isRunning()) {
        // Still busy from an earlier visit of this page.
        m_prepareWhenIdle = true;
        m_session->cancel();
        return;
    }
    startPreparing();
}

void FwFilePage::startPreparing()
{
    m_session->setDevice(m_chosenDev);
    m_session->prepare();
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
        m_session->cancel();
    }
    BasePage::cleanupPage();
}

void FwFilePage::sessionFinished(const UpdateSession::Result& result)
{
    if (m_prepareWhenIdle) {
        m_prepareWhenIdle = false;
        startPreparing();
        return;
    }
    if (result.operation != UpdateSession::Operation::Prepare || !m_preparing)
        return;
    stopPreparing();
    if (result.ok()) {
        emit completeChanged();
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
    } else if (m_chosenDev.type() == KvDeviceInfo::Serial) {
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
        UpdaterSelection::forSourcePage(m_chosenDev) == UpdaterKind::PXKade;
    // The record as the engine reached the bootloader: a HID device after a
    // reset, the PX-Kade's HID bootloader for its serial application.
    m_chosenDev = report.device;
    if (!pxKadeApplication)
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
        m_revision = report.revisionText;
        ui->m_rev->setText(m_revision);
        m_devVer = report.versionText;
    } else {
        ui->m_rev->setText(tr("unknown"));
        m_devVer = tr("unknown");
    }
    ui->m_devVer->setText(m_devVer);

    qInfo() << "   m_chosenDev.type() ";
    ui->m_sn->setText(OutsideText::singleLine(report.serialText));
    ui->label_5->setText(OutsideText::singleLine(report.modelName));
    qInfo() << "FwFilePage::fillDeviceInfo() end, ret " << report.recognised;

    checkInternetVersion();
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
    return m_downloader->hasDownloadLink();
}

void FwFilePage::changeFileSource()
{
    qInfo() << "   ***   FwFilePage::changeFileSource() 1:" << m_isComplete;
    const bool local = ui->m_fileRB->isChecked();
    settings()->setValue(kLocalKey, local);

    if (local) {
        // A path chosen before the Internet source was tried is the one the
        // progress page must load again.
        m_pathToFw = m_path;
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
        if (m_downloader->hasDownloadLink()) {
            m_isComplete = true;
            qInfo() << "   ***   FwFilePage::changeFileSource() 3:" << m_isComplete
                    << "m_downloader->hasDownloadLink";
            if (hasDeviceOldestVer(m_devVer, m_downloader->version()))
                ui->m_infoTop->setText(tr("The latest version of firmware is available.\nClick "
                                          "Next for downloading and updating firmware."));
            else
                ui->m_infoTop->setText(tr("Click Next for downloading and updating firmware."));
        } else {
            qInfo() << "   ***   FwFilePage::changeFileSource() 4:" << m_isComplete
                    << " ! m_downloader->hasDownloadLink";
            m_isComplete = false;
            if (m_downloader->state() == Downloader::InProgress)
                ui->m_infoTop->setText(
                    tr("Please wait. Trying to get last update from the Internet."));
            else
                ui->m_infoTop->setText(
                    tr("Can't find latest firmware.\nYou should choose it manually."));
        }
    }
    m_wasClicked = true;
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
    m_pathToFw = picked;

    if (!picked.isEmpty()) {
        settings()->setValue(kLastPathKey, QFileInfo(picked).absolutePath());
        m_isComplete = checkFile();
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
    return sourceReady() && !m_preparing;
}

int FwFilePage::nextId() const
{
    // The progress page downloads when the shared path is empty.
    if (ui->m_inetRB->isChecked())
        m_pathToFw.clear();
    return Progress;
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
                    OutsideText::multiLine(m_downloader->info()), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool FwFilePage::isPxKade(const KvDeviceInfo& device)
{
    return device.systemName().contains(QLatin1String("PX-Kade"));
}

void FwFilePage::on_pxkadeRefreshTimerTick()
{
    qInfo() << "void FwFilePage::on_pxkadeRefreshTimerTick()";
    if (m_chosenDev.type() != KvDeviceInfo::HID || !isPxKade(m_chosenDev))
        return;
    m_session->keepAlive(m_chosenDev);
}

// --- The firmware service ---------------------------------------------------

bool FwFilePage::updateFromInternet() const
{
    return ui->m_inetRB->isChecked();
}

void FwFilePage::setStatistic(const QByteArray& data)
{
    m_stat = data;
}

bool FwFilePage::hasDeviceOldestVer(const QString& dv, const QString& iv) const
{
    return FirmwareQuery::hasDeviceOldestVer(dv, iv);
}

void FwFilePage::checkInternetVersion()
{
    // By now a PX-Kade is its HID bootloader, which must be kept awake until
    // the write begins.
    if (!isPxKade(m_chosenDev))
        m_pxkadeRefreshTimer.stop();

    // The firmware version is the one the device reported when the engine
    // read it, moments ago on entering this page.
    const QUrl url = m_session->versionQueryUrl(ui->m_sn->text(), m_revision, m_stat);
    qCDebug(FWFILE) << "Start downloading info from " << url.toString();
    m_downloader->startDownloadInfo(url);
    qDebug() << "FwFilePage::checkInternetVersion()" << url.toString();
    m_stat.clear();
}

void FwFilePage::downloadComplete()
{
    qInfo() << "FwFilePage::downloadComplete() 1";
    if (!m_downloader->error().isEmpty()) {
        qInfo() << "+++" << m_downloader->error();
        const QString message = tr("Network error: ") + m_downloader->error();
        ui->m_infoBottom->setText(message);
        qInfo() << "FwFilePage::downloadComplete() " << message;
        ui->m_moreInfo->hide();
        changeFileSource();
        return;
    }
    if (!m_downloader->hasDownloadLink()) {
        const QString message = tr("The latest version of firmware was not found.\nMore info: ") +
                                OutsideText::multiLine(m_downloader->info());
        ui->m_infoBottom->setText(message);
        qInfo() << "!m_downloader->hasDownloadLink()" << message;
        return;
    }

    const bool newer = hasDeviceOldestVer(m_devVer, m_downloader->version());
    ui->m_inetVer->setText(OutsideText::singleLine(m_downloader->version()));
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
