#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <optional>

// Rate and time left of a transfer (an image download, a write into a
// device), from its byte counts as they arrive. The rate is an exponential
// moving average over the last few seconds, so that a slow block or a burst
// does not make the time left jump; the time left is only given once enough
// of the transfer has been seen to mean something.
//
// Both faces of the program (the wizard's progress page and the command-line
// tool) show these same figures.
class RateEstimator
{
    Q_DECLARE_TR_FUNCTIONS(RateEstimator)

public:
    // Time constant of the moving average: older rates weigh e^(-age/this).
    static constexpr qint64 kSmoothingMs = 3000;
    // Samples closer together than this are merged into the next one; a
    // rate over a few milliseconds says more about scheduling than about the
    // device.
    static constexpr qint64 kMinSampleIntervalMs = 250;
    // No time left before the transfer has run this long...
    static constexpr qint64 kMinObservedMs = 1500;
    // ...and moved at least this many bytes.
    static constexpr qint64 kMinObservedBytes = 1024;

    // Forgets everything; the next sample starts a new transfer.
    void reset();

    // A byte count at the time of the call (the estimator's own clock).
    void add(qint64 done, qint64 total);
    // The same with the time given, in milliseconds since any fixed point.
    void addAt(qint64 done, qint64 total, qint64 atMs);

    qint64 done() const { return m_done; }
    // Below 1 when the total is not known.
    qint64 total() const { return m_total; }
    // Bytes per second; nullopt until a rate has been measured.
    std::optional<double> bytesPerSecond() const;
    // Seconds until the transfer ends at the present rate; nullopt while the
    // total is unknown or too little has been seen.
    std::optional<double> secondsLeft() const;

    // One line for a display: "1.2 MiB of 3.4 MiB, 56.7 KiB/s, about 12 s
    // left"; with an unknown total the bytes only; parts that are not known
    // yet are left out.
    QString text() const;
    // The amount alone ("1.2 MiB of 3.4 MiB"; bytes only with an unknown
    // total): where a transfer ended.
    QString amountText() const;

    // Texts of the line's parts, translated in the context "RateEstimator".
    static QString sizeText(qint64 bytes);
    static QString rateText(double bytesPerSecond);
    static QString timeLeftText(double seconds);

private:
    QElapsedTimer m_clock;
    qint64 m_done = 0;
    qint64 m_total = -1;
    qint64 m_startMs = -1;  // time of the first sample
    qint64 m_startDone = 0; // bytes at the first sample
    qint64 m_lastMs = -1;   // time of the last sample used for the rate
    qint64 m_lastDone = 0;  // bytes at that sample
    qint64 m_latestMs = -1; // time of the latest sample
    double m_rate = 0;      // bytes per second, smoothed
    bool m_haveRate = false;
};
