#pragma once

#include "logabovelines.h"

#include "core/rateestimator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

// What a station shows while it runs, one row per unit that came.
// - Terminal: the finished units' lines stay above a block that is redrawn in
//   place: the units at work (where, model, serial, stage, bar, bytes, rate,
//   time) and a status line.
// - Plain (standard output is a file or pipe): timestamped lines, one per
//   arrival, stage, tenth of a write, result and departure.
// - JSON: one object per event (unit_attached, unit_detached, stage,
//   progress, result).
// - Quiet: nothing; failures and the summary are printed by the caller.
class StationView
{
    Q_DECLARE_TR_FUNCTIONS(StationView)

public:
    enum class Style { Terminal, Plain, Json, Quiet };

    struct Unit
    {
        QString name;   // how messages name it (model and serial, or port)
        QString where;  // "HID" or the serial port
        QString model;
        QString serial; // empty for a serial device
        QString mode;   // "application" or "bootloader"
    };

    explicit StationView(Style style);

    // A unit came; returns its row.
    int attached(const Unit& unit);
    void detached(int row);
    void stage(int row, const QString& stageText, const QString& stageName);
    void progress(int row, qint64 done, qint64 total);
    // The unit's end. The JSON object carries the versions and the status.
    void result(int row, const QString& text, int status, const QString& from, const QString& to,
                double seconds);
    // The counts under the block ("waiting", "2 running", passed so far ...).
    void setStatus(const QString& text);
    // A message about the station as a whole (it is stopping). On a terminal
    // it goes above the block, as a finished unit's line does: written into
    // the block's place from elsewhere it would be drawn over. Otherwise on
    // standard error. The log's warnings come this way while the block is
    // drawn, from whichever thread logs them.
    void notice(const QString& text);
    // Leaves the live block drawn for the last time, before the summary.
    void close();

    Style style() const { return m_style; }

private:
    struct Row
    {
        Unit unit;
        QString stage;
        QString outcome; // set once the unit has ended
        qint64 done = 0;
        qint64 total = 0;
        int lastTenth = -1;
        RateEstimator rate;
        QElapsedTimer clock;
        double seconds = 0;
        bool printed = false; // its final line is above the block
    };

    // Where, model, serial, and stage or result.
    static QStringList cells(const Row& row);
    static QString timeText(const Row& row);
    // A unit at work on one line of `columns`, its figures as far as they fit.
    static QString liveLine(const Row& row, int columns);
    // A unit that ended, in full: over more lines where `columns` is too narrow.
    static QStringList settledLines(const Row& row, int columns);
    void redraw();
    // On a terminal, while units are at work, their times run on between
    // events: a unit waiting for its bootloader changes nothing else.
    void followClock();
    void plain(const Row& row, const QString& text) const;

    Style m_style;
    QList<Row> m_rows;
    QString m_status;
    QStringList m_notices; // yet to be written above the block
    int m_drawnLines = 0;
    QTimer m_clock;
    bool m_closed = false;
    LogAboveLines m_log; // on a terminal, until close()
};
