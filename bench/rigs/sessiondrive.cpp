/*
 * Runs one prepare and one update on an UpdateSession inside a local event loop and records times
 * and CPU cost. A successful prepare starts the write from the finished handler. The measured
 * window opens at the first progress signal and closes at the restart stage, or at finished if
 * that comes first. The loop ends through the finished handler.
 */
#include "sessiondrive.h"

#include "engine/updatesession.h"

#include <QEventLoop>

SessionRun driveSession(const KvDeviceInfo& device, const QByteArray& imageFile,
                        const QElapsedTimer& clock,
                        const std::function<void(qint64 done, qint64 total)>& onProgress)
{
    const auto now = [&clock] { return clock.nsecsElapsed() / 1e6; };
    SessionRun run;
    ThreadTimes atFirstProgress;
    ThreadTimes::ProcessCpu cpuAtFirstProgress;
    UpdateSession session;
    // Created after the session and so destroyed before it. As context object of the connections
    // it takes them along, and the session's own destruction cannot call the lambdas.
    QEventLoop loop;
    QObject::connect(&session, &UpdateSession::progress, &loop, [&](qint64 done, qint64 total) {
        const double at = now();
        // The snapshots are taken once, on the first signal, after its time has been read, so that
        // their cost does not delay the recorded time.
        if (run.firstProgress < 0) {
            run.firstProgress = at;
            atFirstProgress = ThreadTimes::now();
            cpuAtFirstProgress = ThreadTimes::processCpu();
        }
        if (done == total && run.lastProgress < 0)
            run.lastProgress = at;
        ++run.progressSignals;
        onProgress(done, total);
    });
    bool windowEnded = false;
    const auto endWindow = [&] {
        windowEnded = true;
        run.finished = now();
        // Without a progress signal the earlier snapshot is empty, so this holds each thread's
        // full cost so far, while processCpu stays at zero.
        run.threads = atFirstProgress.to(ThreadTimes::now());
        if (run.firstProgress >= 0)
            run.processCpu = ThreadTimes::processCpu() - cpuAtFirstProgress;
    };
    // The write is measured up to the start command, as a bare writer's is.
    // The rigs' bootloaders do not come back as an application, so the wait
    // for the unit's return is not taken.
    QObject::connect(&session, &UpdateSession::stageChanged, &loop,
                     [&](UpdateSession::Stage stage) {
                         if (stage != UpdateSession::Stage::ConfirmingRestart || windowEnded)
                             return;
                         // The result is settled before cancel(), whose finished signal then finds
                         // windowEnded set and just quits the loop. Otherwise the cancelled
                         // operation's result would replace the success.
                         endWindow();
                         run.ok = true;
                         session.cancel();
                     });
    QObject::connect(&session, &UpdateSession::finished, &loop,
                     [&](const UpdateSession::Result& result) {
                         if (result.operation == UpdateSession::Operation::Prepare && result.ok()) {
                             // The firmware source page is done; the progress page writes.
                             session.setImageData(imageFile);
                             run.updateCalled = now();
                             session.update();
                             return;
                         }
                         // Reached with the window open when preparing fails or the update ends
                         // before the restart stage.
                         if (!windowEnded) {
                             endWindow();
                             run.ok = result.ok();
                             run.error = result.errorText;
                         }
                         loop.quit();
                     });
    session.setDevice(device);
    session.prepare();
    loop.exec();
    return run;
}
