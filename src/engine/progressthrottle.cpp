/*
 * Limits how often progress reports go out, by holding the newest early one until a single-shot
 * timer or flush() passes it on.
 */
#include "progressthrottle.h"

ProgressThrottle::ProgressThrottle(int intervalMs, QObject* parent)
    : QObject(parent), m_intervalMs(intervalMs)
{
    m_flush.setSingleShot(true);
    connect(&m_flush, &QTimer::timeout, this, [this] { pass(m_heldDone, m_heldTotal); });
}

void ProgressThrottle::restart()
{
    m_sinceLast.invalidate();
    m_flush.stop();
}

void ProgressThrottle::flush()
{
    if (m_flush.isActive())
        pass(m_heldDone, m_heldTotal);
}

void ProgressThrottle::report(qint64 done, qint64 total)
{
    const qint64 sinceLastMs = m_sinceLast.isValid() ? m_sinceLast.elapsed() : -1;
    // With an interval of 100 ms, a report after 30 ms starts the timer for 70 ms; another after
    // 60 ms only replaces the held numbers.
    if (sinceLastMs >= 0 && sinceLastMs < m_intervalMs && done != total) {
        m_heldDone = done;
        m_heldTotal = total;
        if (!m_flush.isActive())
            m_flush.start(int(m_intervalMs - sinceLastMs));
        return;
    }
    pass(done, total);
}

void ProgressThrottle::pass(qint64 done, qint64 total)
{
    m_flush.stop();
    m_sinceLast.restart();
    emit passed(done, total);
}
