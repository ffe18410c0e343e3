#include "progresspage.h"

#include "engine/historyrecorder.h"

#include "engine/devicestatetext.h"
#include "loglinklabel.h"
#include "ui_progresspage.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>

namespace {
// The wizard's buttons exist for the page only once the wizard has added it.
constexpr int kHelpButtonDelayMs = 10;
} // namespace

ProgressPage::ProgressPage(Wizard& owner, QWidget* parent)
    : BasePage(Progress, owner, parent), ui(new Ui::ProgressPage)
{
    qInfo() << "ProgressPage::ProgressPage";
    ui->setupUi(this);

    QTimer::singleShot(kHelpButtonDelayMs, this, &ProgressPage::addHelpButton);

    // The engine's signals come queued from its thread at a display's pace.
    connect(&m_session, &UpdateSession::stageChanged, this, &ProgressPage::sessionStage);
    // Through the page itself, so that the wizard's disconnect of its pages
    // covers it too.
    connect(&m_session, &UpdateSession::progress, this,
            [this](qint64 done, qint64 total) { m_shownProgress.report(done, total); });
    connect(&m_shownProgress, &ProgressThrottle::passed, this, &ProgressPage::sessionProgress);
    // Reports the page would hold back anyway need not wake its thread.
    m_session.setProgressInterval(kShownProgressIntervalMs);
    connect(&m_session, &UpdateSession::finished, this, &ProgressPage::sessionFinished);
    connect(m_session.history(), &HistoryRecorder::recorded, this, &ProgressPage::showRecorded);

    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &ProgressPage::readFile);
}

ProgressPage::~ProgressPage()
{
    qInfo() << "virtual ProgressPage::~ProgressPage()";
    // Nothing to stop here: the wizard stops a running write, and waits for
    // it, before its pages go.
    // The question has no parent window; it goes with the page.
    delete m_stopQuestion;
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
    m_rate.reset();
    ui->m_figures->clear();
    ui->m_nextStep->hide();
    ui->m_logLink->hide();
    m_updateStarted = false;
    m_succeeded = false;
    m_leave.reset();

    // Cancel reaches the engine only through the wizard's reject(), which
    // asks before a write is stopped (see requestLeave()).
    // On this page the Help button restarts the wizard instead of opening
    // manual mode.
    QAbstractButton* help = wizard()->button(QWizard::HelpButton);
    help->disconnect();
    connect(help, &QAbstractButton::clicked, this, &ProgressPage::restartRequested);
}

bool ProgressPage::isComplete() const
{
    return m_succeeded;
}

void ProgressPage::cleanupPage()
{
    m_showTimer.stop();
    wizard()->button(QWizard::HelpButton)->disconnect();
}

void ProgressPage::showEvent(QShowEvent* event)
{
    qInfo() << "virtual void ProgressPage::showEvent(QShowEvent*)";
    wizard()->button(QWizard::BackButton)->setEnabled(false);
    if (!m_updateStarted) {
        m_updateStarted = true;
        // Only here: a later show must not take Finish away after a success.
        wizard()->button(QWizard::FinishButton)->setEnabled(false);
        // The image the firmware source page chose: a download starts at
        // once, a local file after a moment.
        if (m_session.imageFromService())
            startUpdate();
        else
            m_showTimer.start(kLocalImageDelayMs);
    }
    BasePage::showEvent(event);
}

void ProgressPage::readFile()
{
    // The engine reads the file.
    startUpdate();
}

void ProgressPage::startUpdate()
{
    m_updating = m_session.update();
    if (!m_updating)
        qWarning() << "The update engine is still busy; nothing started";
}

bool ProgressPage::writing() const
{
    const UpdateSession::Stage stage = m_session.stage();
    return m_updating &&
           (stage == UpdateSession::Stage::Writing || stage == UpdateSession::Stage::SecondPass);
}

void ProgressPage::sessionStage(UpdateSession::Stage stage)
{
    if (!m_updating)
        return;
    // Each transfer has figures of its own; the second pass goes on with the
    // first's, as the engine counts both passes together.
    if (stage == UpdateSession::Stage::Downloading || stage == UpdateSession::Stage::Writing) {
        m_shownProgress.restart();
        m_rate.reset();
        ui->m_figures->clear();
    }
    if (stage == UpdateSession::Stage::ConfirmingRestart) {
        ui->m_status->setText(tr("The firmware is written. Waiting for your %1 to restart with "
                                 "it...")
                                  .arg(KvDeviceInfo::deviceName(m_session.device())));
        return;
    }
    if (stage != UpdateSession::Stage::CheckingImage)
        return;
    // The image is here: what the page calls updating the firmware begins.
    qInfo() << "ProgressPage::updateFirmware() 1";
    ui->m_status->setText(tr("Your ") + KvDeviceInfo::deviceName(m_session.device()) +
                          tr(" is updating firmware. Wait..."));
}

void ProgressPage::sessionProgress(qint64 done, qint64 total)
{
    if (!m_updating)
        return;
    if (m_session.stage() == UpdateSession::Stage::Downloading) {
        // A service that does not say how much it sends gives no total.
        ui->m_status->setText(total > 0
                                  ? tr("Downloading firmware (%1 of %2 bytes)").arg(done).arg(total)
                                  : tr("Downloading firmware (%1 bytes)").arg(done));
    }
    if (total > 0)
        showPercentDone(static_cast<int>(done * 100 / total));
    showTransferFigures(done, total);
}

void ProgressPage::showPercentDone(int percent)
{
    // A progress bar repaints itself at once on a new value: a paint pass of
    // the window and a flush to the display of its own, apart from the
    // labels' pass that follows. Held back, it is painted with the labels,
    // one pass for each report shown.
    ui->progressBar->setUpdatesEnabled(false);
    ui->progressBar->setValue(percent);
    ui->progressBar->setUpdatesEnabled(true);
}

void ProgressPage::showTransferFigures(qint64 done, qint64 total)
{
    m_rate.add(done, total);
    ui->m_figures->setText(m_rate.text());
}

void ProgressPage::sessionFinished(const UpdateSession::Result& result)
{
    if (!m_updating || result.operation != UpdateSession::Operation::Update)
        return;
    // A report held back would come after the outcome: the last one the
    // engine sent is shown now.
    m_shownProgress.flush();
    m_updating = false;
    withdrawStopQuestion();
    // Left before anything was written: there is nothing to report.
    const bool leftUntouched =
        m_leave && result.failure == UpdateSession::Failure::Stopped &&
        result.deviceState != UpdateSession::DeviceState::BootloaderIncomplete;
    if (!leftUntouched)
        reportOutcome(result);
    if (m_leave)
        QMetaObject::invokeMethod(this, &ProgressPage::finishLeaving, Qt::QueuedConnection);
}

void ProgressPage::showWarning(const QString& text)
{
    // The text may quote the firmware service or a device: never markup.
    QMessageBox box(QMessageBox::Warning, tr("Warning"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ProgressPage::reportOutcome(const UpdateSession::Result& result)
{
    // The transfer is over: where it ended, without a rate or time left.
    if (!ui->m_figures->text().isEmpty())
        ui->m_figures->setText(m_rate.amountText());
    switch (result.failure) {
    case UpdateSession::Failure::None:
        ui->m_status->setText(tr("Updating firmware is complete."));
        showRestart(result);
        allowFinish();
        break;
    case UpdateSession::Failure::NotReturned:
        // Said on the page, without a box to click away: the image is
        // written, and what is left to do is done at the device.
        ui->m_status->setText(tr("The firmware is written, but the device did not come back."));
        ui->m_nextStep->setText(sentence(result.errorText));
        ui->m_nextStep->show();
        ui->m_logLink->setText(LogLinkLabel::linkText());
        ui->m_logLink->show();
        allowFinish();
        break;
    case UpdateSession::Failure::CannotOpenImage:
        // The local file is gone: back to where another one can be chosen.
        showWarning(result.errorText);
        wizard()->back();
        return;
    case UpdateSession::Failure::EmptyImage:
        showWarning(result.errorText);
        return;
    case UpdateSession::Failure::Network:
        // Refused, failed or timed out before anything reached the device:
        // the user may go back and choose another source.
        ui->m_status->setText(tr("The firmware could not be downloaded."));
        wizard()->button(QWizard::BackButton)->setEnabled(true);
        showFailure(result);
        break;
    default:
        ui->m_status->setText(tr("%1 could not update the firmware.").arg(programName()));
        showFailure(result);
        break;
    }
    qInfo() << "ProgressPage::():updateFirmware Done!";
}

void ProgressPage::allowFinish()
{
    m_succeeded = true;
    emit completeChanged();
    wizard()->button(QWizard::FinishButton)->setEnabled(true);
    wizard()->button(QWizard::CancelButton)->setEnabled(false);
}

void ProgressPage::showRestart(const UpdateSession::Result& result)
{
    if (result.restart != UpdateSession::Restart::CameBack)
        return;
    ui->m_nextStep->setText(result.runningVersion.isEmpty()
                                ? tr("The device restarted with its new firmware.")
                                : tr("The device restarted with its new firmware, version %1.")
                                      .arg(result.runningVersion));
    ui->m_nextStep->show();
}

QString ProgressPage::sentence(const QString& text)
{
    if (text.isEmpty())
        return text;
    return text.front().toUpper() + text.mid(1);
}

void ProgressPage::showRecorded(const QString& where, const QString& warning, bool sharedLater)
{
    // One line, whatever became of the row: the update's outcome is above.
    QString line;
    if (where.isEmpty())
        line = tr("This attempt could not be recorded: %1").arg(warning);
    else if (sharedLater)
        line = tr("This attempt was recorded in %1; the shared history gets it later.").arg(where);
    else
        line = tr("This attempt was recorded in %1.").arg(where);
    ui->m_historyLine->setText(line);
    ui->m_historyLine->show();
}

QString ProgressPage::programName()
{
    // The displayed name carries the title's padding; a sentence does not.
    return QCoreApplication::applicationName().trimmed();
}

void ProgressPage::showFailure(const UpdateSession::Result& result)
{
    ui->m_nextStep->setText(nextStepText(result));
    ui->m_nextStep->setVisible(!ui->m_nextStep->text().isEmpty());
    ui->m_logLink->setText(LogLinkLabel::linkText());
    ui->m_logLink->show();
    showWarning(programName() + tr(" can not update firmware.\n") + tr("Error: ") +
                result.errorText);
}

QString ProgressPage::nextStepText(const UpdateSession::Result& result) const
{
    return DeviceStateText::nextStep(result.deviceState, DeviceStateText::Face::Wizard,
                                     m_session.device().type());
}

// --- Leaving the page ---------------------------------------------------------------

void ProgressPage::restartRequested()
{
    if (requestLeave(Leave::Restart))
        wizard()->restart();
}

bool ProgressPage::requestLeave(Leave how)
{
    if (writing()) {
        askToStopWrite(how);
        return false;
    }
    if (m_updating) {
        // Nothing written yet: the engine stops (a download at once), writes
        // nothing, and the page goes as soon as it has returned.
        m_leave = how;
        m_session.cancel();
        return false;
    }
    m_showTimer.stop();
    return true;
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
        if (box->standardButton(box->clickedButton()) != QMessageBox::Yes || !m_updating)
            return;
        m_leave = how;
        m_session.cancel();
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

void ProgressPage::finishLeaving()
{
    if (!m_leave)
        return;
    const Leave how = *m_leave;
    m_leave.reset();
    if (how == Leave::Restart) {
        m_showTimer.stop();
        wizard()->restart();
    } else {
        wizard()->reject();
    }
}
