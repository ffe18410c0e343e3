#pragma once

#include "basepage.h"
#include "core/rateestimator.h"
#include "engine/progressthrottle.h"
#include "engine/updatesession.h"

#include <QPointer>
#include <QTimer>

#include <optional>

class QMessageBox;

namespace Ui {
class ProgressPage;
}

// Last page: a view of the update engine. It starts the engine on the image
// the firmware source page chose (download or local file), and shows the
// progress of the check and the write and their outcome. The device work runs on the engine's thread, so
// nothing a user does here can re-enter the write.
class ProgressPage : public BasePage
{
    Q_OBJECT
public:
    explicit ProgressPage(Wizard& owner, QWidget* parent = nullptr);
    ~ProgressPage() override;

    void initializePage() override;
    void cleanupPage() override;
    // Only a written image can be finished: the wizard enables Finish from
    // this whenever it looks at its buttons again.
    bool isComplete() const override;

    // How the user leaves the page: Restart, or Cancel and the window's close
    // button.
    enum class Leave { Restart, Close };
    // True when the wizard may go at once: whatever was pending (the wait
    // before a local image is read) has been stopped. False while the engine
    // works on this page's update: during a write the user is asked first;
    // otherwise the engine is stopped; once it has returned, the page
    // restarts or closes the wizard itself.
    bool requestLeave(Leave how);

    // How long the page waits after it is shown before it reads a local image.
    static constexpr int kLocalImageDelayMs = 1000;

public slots:
    void addHelpButton();
    // Bytes of the running transfer (download or write): the second line
    // under the status line with the amount, the rate and the time left.
    void showTransferFigures(qint64 done, qint64 total);
    void showPercentDone(int percent);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void readFile();
    void sessionStage(UpdateSession::Stage stage);
    void sessionProgress(qint64 done, qint64 total);
    void sessionFinished(const UpdateSession::Result& result);
    void showRecorded(const QString& where, const QString& warning, bool sharedLater);
    void restartRequested();
    void finishLeaving();

private:
    void startUpdate();
    bool writing() const;
    void reportOutcome(const UpdateSession::Result& result);
    // The update is over, and nothing more can be done on this page.
    void allowFinish();
    // After a success: that the device came back running its new firmware,
    // where it could be seen.
    void showRestart(const UpdateSession::Result& result);
    // The engine's words as a sentence on the page.
    static QString sentence(const QString& text);
    void showWarning(const QString& text);
    static QString programName();
    void showFailure(const UpdateSession::Result& result);
    QString nextStepText(const UpdateSession::Result& result) const;
    void askToStopWrite(Leave how);
    void withdrawStopQuestion();

    Ui::ProgressPage* ui;
    QTimer m_showTimer;
    // Set by the first show event after entering the page. A window system
    // may show the page more than once per entry (X11 does on the way in);
    // only the first show may start the update.
    bool m_updateStarted = false;
    // The engine runs this page's update.
    bool m_updating = false;
    // This entry's update succeeded.
    bool m_succeeded = false;
    // The user has left the page; carried out once the engine has returned.
    std::optional<Leave> m_leave;
    QPointer<QMessageBox> m_stopQuestion;
    RateEstimator m_rate;
    // The figures and the bar follow the engine twice a second: each report
    // shown wakes the GUI thread and sends a repaint to the display, the
    // wizard's main cost during a write; a rate and a time left that change
    // twice a second can still be read.
    static constexpr int kShownProgressIntervalMs = 500;
    ProgressThrottle m_shownProgress{kShownProgressIntervalMs};
};
