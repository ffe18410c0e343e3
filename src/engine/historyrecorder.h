#pragma once

#include "core/historyrecord.h"
#include "engine/updatesession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class HistoryWriter;
class QThread;

// Keeps the history of an update session's attempts: one row per attempt,
// saved as "not finished" when the write starts and completed when the
// attempt ends, by a writer on a thread of its own (see HistoryWriter). A
// failure to record is a warning, never a failed or delayed update.
//
// An attempt is an update() (the wizard's progress page, the tool's update
// with --yes). The tool asks before writing: its check of the image belongs
// to the attempt (setChecksBelongToUpdates()), so that a unit refused then
// is recorded too.
//
// Every session has one, as a child. Its destructor waits until the rows
// are saved, and sent to a shared database where one answers (a bounded
// wait: the connection attempt's timeout).
class HistoryRecorder : public QObject
{
    Q_OBJECT
public:
    explicit HistoryRecorder(UpdateSession* session);
    ~HistoryRecorder() override;

    void setChecksBelongToUpdates(bool belong) { m_checksBelong = belong; }
    // The shared database, in place of sets.ini's "history" (empty: that
    // setting). Before the session's first operation.
    void setSharedUrl(const QString& url);

signals:
    // The attempt's row is saved in `where` (the station's file, and the
    // shared database when it got the row too; empty when nowhere). Why not
    // everywhere it should be is in `warning`; sharedLater: the row waits
    // on the station for the shared database.
    void recorded(const QString& where, const QString& warning, bool sharedLater);

private:
    void onStage(UpdateSession::Stage stage);
    void onProgress(qint64 done, qint64 total);
    void onFinished(const UpdateSession::Result& result);
    void onSaved(const QString& id, const QString& localError, const QString& sharedError);
    void openAttempt();
    void noteImage();
    void noteDevice();
    void save();

    UpdateSession* m_session;
    QThread* m_thread = nullptr;
    HistoryWriter* m_writer = nullptr;
    bool m_checksBelong = false;
    bool m_open = false;
    HistoryRecord m_record;
    QElapsedTimer m_clock;
    UpdateSession::Stage m_lastStage = UpdateSession::Stage::Idle;
    QString m_sharedUrl;
    QString m_localWhere;
    QString m_where;
};
