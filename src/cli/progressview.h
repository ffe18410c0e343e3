#pragma once

#include "logabovelines.h"

#include "core/rateestimator.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>

// Shows how the updates of one run go, one device per line.
// - Terminal: a block of lines, one per device, each with a bar, bytes written
//   of total, rate and time left, redrawn in place.
// - Plain (standard output is a file or pipe): timestamped lines, one per
//   stage and per tenth of a write, for logs and CI.
// - JSON: one object per event.
// - Quiet: nothing; errors and the summary are printed by the caller.
class ProgressView
{
    Q_DECLARE_TR_FUNCTIONS(ProgressView)

public:
    enum class Style { Terminal, Plain, Json, Quiet };

    explicit ProgressView(Style style);

    // A device joins the display; returns its slot.
    int add(const QString& unit);
    void stage(int slot, const QString& stageText, const QString& stageName);
    void progress(int slot, qint64 done, qint64 total);
    void finished(int slot, const QString& outcomeText);

    Style style() const { return m_style; }

    // "[#######.......]": `width` cells filled in proportion.
    static QString bar(qint64 done, qint64 total, int width);
    // "9840 / 98304 bytes", "37.5 KiB/s" (once the rate is known): what
    // follows a bar.
    static QStringList transferDetails(qint64 done, qint64 total, const RateEstimator& rate);
    // "[#######.......] 9840 / 98304 bytes, 37.5 KiB/s": the bar followed by
    // `details`, in `room` columns at most. Where they do not fit, the bar is
    // narrowed and the details are left out from the last one on; empty when
    // not even a narrow bar fits.
    static QString figures(qint64 done, qint64 total, const QStringList& details, int barWidth,
                           int room);
    // The columns a line of a redrawn block may take on standard output:
    // a line that runs onto a second row would throw the redraw out of line.
    static int redrawColumns();

    // For a view without a width limit (a log file): room for everything.
    static constexpr int kUnlimited = std::numeric_limits<int>::max();

private:
    struct Line
    {
        QString unit;
        QString stage;
        qint64 done = 0;
        qint64 total = 0;
        int lastTenth = -1;
        bool transferring = false; // progress has come
        RateEstimator rate;        // the wizard's figures, for the same transfer
        QString outcome;
    };

    // The line's text after the unit, its figures in `room` columns at most.
    QString render(const Line& line, int room) const;
    void redraw();
    // A line of the log's (a warning) while the block is drawn: written above
    // the block, which a line written into its place would break; once the
    // block has no line at work, on standard error.
    void notice(const QString& text);
    // On a terminal the log's console lines go above the block while a line
    // of it is at work.
    void followLog();
    void plain(const Line& line, const QString& text) const;

    Style m_style;
    QList<Line> m_lines;
    int m_drawnLines = 0; // lines of the block on screen
    QStringList m_notices; // yet to be written above the block
    LogAboveLines m_log;
};
