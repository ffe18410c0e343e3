#pragma once

#include "devicejob.h"
#include "progressview.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

class InterruptWatcher;
class QEventLoop;

// Runs one operation of every job, up to `parallel` devices at once (each
// session has a worker thread of its own), and shows their stages and
// progress. Ctrl-C cancels the running ones through their sessions and
// starts no further one.
class JobBatch : public QObject
{
    Q_OBJECT
public:
    JobBatch(ProgressView& view, InterruptWatcher& interrupt, QObject* parent = nullptr);

    // The jobs stay owned by the batch; their slots in the view are made here.
    DeviceJob* add(const KvDeviceInfo& device, const DeviceJob::Image& image);
    QList<DeviceJob*> jobs() const;

    // Runs `operation` on `selected` and returns when every one has ended or
    // was left unstarted because of a stop.
    void run(UpdateSession::Operation operation, const QList<DeviceJob*>& selected, int parallel);

    bool stopped() const { return m_stopped; }
    // Jobs of the last run that were never started because of a stop.
    bool wasStarted(const DeviceJob* job) const { return m_started.contains(job); }

private:
    void startNext();
    void onEnded(DeviceJob* job);
    void onInterrupt();

    ProgressView& m_view;
    std::vector<std::unique_ptr<DeviceJob>> m_jobs;
    QHash<const DeviceJob*, int> m_slots;
    QList<DeviceJob*> m_queue;
    QList<const DeviceJob*> m_started;
    UpdateSession::Operation m_operation = UpdateSession::Operation::Update;
    int m_parallel = 1;
    int m_running = 0;
    bool m_stopped = false;
    QEventLoop* m_loop = nullptr;
};
