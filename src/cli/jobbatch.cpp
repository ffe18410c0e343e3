/*
 * Works through a queue of device jobs inside a local event loop. run() fills the queue and
 * startNext() starts jobs up to the limit; each ended() frees a place, starts the next and, with
 * none left running, ends the loop. A stop empties the queue and cancels what runs.
 */
#include "jobbatch.h"

#include "interruptwatcher.h"

#include <QEventLoop>

JobBatch::JobBatch(ProgressView& view, InterruptWatcher& interrupt, QObject* parent)
    : QObject(parent), m_view(view)
{
    connect(&interrupt, &InterruptWatcher::interrupt, this, &JobBatch::onInterrupt);
}

DeviceJob* JobBatch::add(const KvDeviceInfo& device, const DeviceJob::Image& image)
{
    m_jobs.push_back(std::make_unique<DeviceJob>(device, image));
    DeviceJob* job = m_jobs.back().get();
    const int slot = m_view.add(job->unit());
    m_slots.insert(job, slot);
    UpdateSession& session = job->session();
    // Finished is left out because onEnded() shows the outcome, which a call of stage() would
    // clear.
    connect(&session, &UpdateSession::stageChanged, this, [this, slot](UpdateSession::Stage stage) {
        if (stage != UpdateSession::Stage::Finished)
            m_view.stage(slot, DeviceJob::stageText(stage), DeviceJob::stageName(stage));
    });
    connect(&session, &UpdateSession::progress, this,
            [this, slot](qint64 done, qint64 total) { m_view.progress(slot, done, total); });
    connect(job, &DeviceJob::ended, this, &JobBatch::onEnded);
    return job;
}

QList<DeviceJob*> JobBatch::jobs() const
{
    QList<DeviceJob*> all;
    for (const auto& job : m_jobs)
        all.append(job.get());
    return all;
}

void JobBatch::run(UpdateSession::Operation operation, const QList<DeviceJob*>& selected,
                   int parallel)
{
    m_operation = operation;
    m_parallel = qMax(1, parallel);
    m_queue = selected;
    m_started.clear();
    m_running = 0;
    startNext();
    // With nothing started no ended() would come to quit the loop, and it would wait forever.
    if (m_running == 0)
        return;
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
}

void JobBatch::startNext()
{
    while (!m_stopped && m_running < m_parallel && !m_queue.isEmpty()) {
        DeviceJob* job = m_queue.takeFirst();
        m_started.append(job);
        if (job->start(m_operation))
            ++m_running;
    }
}

void JobBatch::onEnded(DeviceJob* job)
{
    m_view.finished(m_slots.value(job), job->outcomeText());
    --m_running;
    // Before the test: with a limit of one and a job waiting, m_running goes from 1 to 0 and back
    // to 1, and the loop goes on.
    startNext();
    if (m_running == 0 && m_loop)
        m_loop->quit();
}

void JobBatch::onInterrupt()
{
    // Nothing here resets this, so a later run() returns without starting a job.
    m_stopped = true;
    m_queue.clear();
    for (const auto& job : m_jobs) {
        if (job->isRunning())
            job->session().cancel();
    }
}
