#include "rateestimator.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace {

constexpr double kMsPerSecond = 1000.0;
// Above this the time left reads in minutes.
constexpr double kSecondsShownAsSeconds = 90;

} // namespace

void RateEstimator::reset()
{
    *this = RateEstimator();
}

void RateEstimator::add(qint64 done, qint64 total)
{
    if (!m_clock.isValid())
        m_clock.start();
    addAt(done, total, m_clock.elapsed());
}

void RateEstimator::addAt(qint64 done, qint64 total, qint64 atMs)
{
    m_total = total;
    if (m_startMs < 0 || done < m_lastDone) {
        // The first sample, or the count went back: a new transfer.
        m_startMs = m_lastMs = m_latestMs = atMs;
        m_startDone = m_lastDone = m_done = done;
        m_haveRate = false;
        return;
    }
    m_done = done;
    m_latestMs = atMs;
    const qint64 intervalMs = atMs - m_lastMs;
    if (intervalMs < kMinSampleIntervalMs)
        return;
    const double sampleRate = double(done - m_lastDone) * kMsPerSecond / double(intervalMs);
    if (!m_haveRate) {
        m_rate = sampleRate;
        m_haveRate = true;
    } else {
        // The weight of the new sample grows with the time it covers, so the
        // average means the same whatever the pace of the reports.
        const double weight = 1.0 - std::exp(-double(intervalMs) / double(kSmoothingMs));
        m_rate += weight * (sampleRate - m_rate);
    }
    m_lastMs = atMs;
    m_lastDone = done;
}

std::optional<double> RateEstimator::bytesPerSecond() const
{
    if (!m_haveRate)
        return std::nullopt;
    return m_rate;
}

std::optional<double> RateEstimator::secondsLeft() const
{
    if (!m_haveRate || m_total <= 0 || m_rate <= 0)
        return std::nullopt;
    if (m_latestMs - m_startMs < kMinObservedMs || m_done - m_startDone < kMinObservedBytes)
        return std::nullopt;
    return double(qMax<qint64>(m_total - m_done, 0)) / m_rate;
}

QString RateEstimator::sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

QString RateEstimator::rateText(double bytesPerSecond)
{
    return tr("%1/s").arg(sizeText(qint64(bytesPerSecond)));
}

QString RateEstimator::timeLeftText(double seconds)
{
    if (seconds < kSecondsShownAsSeconds)
        return tr("about %1 s left").arg(qMax(1, int(std::ceil(seconds))));
    return tr("about %1 min left").arg(int(std::ceil(seconds / 60.0)));
}

QString RateEstimator::amountText() const
{
    return m_total > 0 ? tr("%1 of %2").arg(sizeText(m_done), sizeText(m_total)) : sizeText(m_done);
}

QString RateEstimator::text() const
{
    QString line = amountText();
    if (const auto rate = bytesPerSecond())
        line += tr(", ") + rateText(*rate);
    // Nothing is left once the whole has come ("about 1 s left" would be
    // shown for the rounding up).
    const auto left = secondsLeft();
    if (left && m_done < m_total)
        line += tr(", ") + timeLeftText(*left);
    return line;
}
