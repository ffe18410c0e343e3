/*
 * Shows several units at once, either as a block redrawn in place on a terminal, as lines, or as
 * JSON objects. attached() appends a row and returns its index, the handle for the later calls;
 * rows are not removed, so it stays valid. Each event updates its row first and then writes in the
 * chosen style. On a terminal redraw() builds the whole picture from the rows, the queued notices
 * and the status, and m_drawnLines tells the next redraw how far to go back up. After close()
 * notices go to standard error.
 */
#include "stationview.h"

#include "console.h"
#include "progressview.h"

#include <QDateTime>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int kBarWidth = 20;
// How often the units' times are redrawn while nothing else changes.
constexpr int kClockRedrawMs = 250;
constexpr int kTenths = 10;
// Where, model, serial, stage or result; the figures take the rest.
const QList<int> kColumnWidths = {12, 16, 12, 26};
// A result too long for its line goes on under its own column.
constexpr int kResultCell = 3;
const char kGap[] = "  ";

const char kCursorUp[] = "\x1b[%1A";
// Erases the whole row before writing, so that a shorter line leaves no tail of the longer one it
// replaces.
const char kClearLine[] = "\x1b[2K\r";

} // namespace

StationView::StationView(Style style) : m_style(style)
{
    m_clock.setInterval(kClockRedrawMs);
    // The lambda keeps `this`, so the view must stay at one address; the connection ends with
    // m_clock, which is a member.
    QObject::connect(&m_clock, &QTimer::timeout, [this] { redraw(); });
    if (m_style == Style::Terminal)
        m_log.hold([this](const QString& line) { notice(line); });
}

int StationView::attached(const Unit& unit)
{
    Row row;
    row.unit = unit;
    row.stage = tr("waiting");
    // Timing starts at arrival, so waiting counts towards the time shown until result() brings its
    // own figure.
    row.clock.start();
    m_rows.append(row);
    const int index = int(m_rows.size()) - 1;
    switch (m_style) {
    case Style::Terminal:
        redraw();
        followClock();
        break;
    case Style::Plain:
        plain(m_rows[index], tr("attached (%1, %2)").arg(unit.where, unit.mode));
        break;
    case Style::Json:
        Console::outJson({{"event", "unit_attached"},
                          {"unit", unit.name},
                          {"where", unit.where},
                          {"model", unit.model},
                          {"serial", unit.serial},
                          {"mode", unit.mode}});
        break;
    case Style::Quiet:
        break;
    }
    return index;
}

void StationView::detached(int row)
{
    const Row& line = m_rows.at(row);
    switch (m_style) {
    case Style::Terminal:
        // The row stays in the block: only an outcome takes it out, and a unit may leave and still
        // be at work.
        break;
    case Style::Plain:
        plain(line, tr("detached"));
        break;
    case Style::Json:
        Console::outJson({{"event", "unit_detached"}, {"unit", line.unit.name}});
        break;
    case Style::Quiet:
        break;
    }
}

void StationView::stage(int row, const QString& stageText, const QString& stageName)
{
    Row& line = m_rows[row];
    line.stage = stageText;
    // A total of 0 hides the bar in liveLine() and makes the next progress() start over with a
    // fresh rate.
    line.total = 0;
    line.done = 0;
    switch (m_style) {
    case Style::Terminal:
        redraw();
        break;
    case Style::Plain:
        plain(line, stageText);
        break;
    case Style::Json:
        Console::outJson({{"event", "stage"}, {"unit", line.unit.name}, {"stage", stageName}});
        break;
    case Style::Quiet:
        break;
    }
}

void StationView::progress(int row, qint64 done, qint64 total)
{
    Row& line = m_rows[row];
    // A first report, a count that went back or another total means a new transfer: the old rate
    // would be wrong for it, and -1 lets its first tenth be printed even when that is 0.
    if (line.total == 0 || done < line.done || total != line.total) {
        line.rate.reset();
        line.lastTenth = -1;
    }
    line.rate.add(done, total);
    line.done = done;
    line.total = total;
    switch (m_style) {
    case Style::Terminal:
        redraw();
        break;
    case Style::Plain: {
        // Whole tenths, rounded down: 350 of 1000 gives 3, and the next line comes at 400. A total
        // of 0 must not be divided by.
        const int tenth = total > 0 ? int(done * kTenths / total) : 0;
        if (tenth != line.lastTenth) {
            line.lastTenth = tenth;
            plain(line,
                  QStringLiteral("%1 %2").arg(
                      line.stage, ProgressView::figures(line.done, line.total,
                                                        ProgressView::transferDetails(
                                                            line.done, line.total, line.rate),
                                                        kBarWidth, ProgressView::kUnlimited)));
        }
        break;
    }
    case Style::Json:
        Console::outJson(
            {{"event", "progress"}, {"unit", line.unit.name}, {"done", done}, {"total", total}});
        break;
    case Style::Quiet:
        break;
    }
}

void StationView::result(int row, const QString& text, int status, const QString& from,
                         const QString& to, double seconds)
{
    Row& line = m_rows[row];
    // A non-empty outcome is what marks a unit as ended, here and in redraw() and followClock(),
    // so `text` must not be empty.
    line.outcome = text;
    line.seconds = seconds;
    switch (m_style) {
    case Style::Terminal:
        redraw();
        followClock();
        break;
    case Style::Plain:
        plain(line, text);
        break;
    case Style::Json:
        Console::outJson({{"event", "result"},
                          {"unit", line.unit.name},
                          {"from", from},
                          {"to", to},
                          {"result", text},
                          {"status", status},
                          {"seconds", seconds}});
        break;
    case Style::Quiet:
        break;
    }
}

void StationView::setStatus(const QString& text)
{
    if (text == m_status)
        return;
    m_status = text;
    if (m_style == Style::Terminal)
        redraw();
}

void StationView::notice(const QString& text)
{
    // Once closed there is no further redraw to bring a queued notice out, so it is written at
    // once.
    if (m_style != Style::Terminal || m_closed) {
        Console::errLine(text);
        return;
    }
    m_notices.append(text);
    redraw();
}

void StationView::close()
{
    if (m_style != Style::Terminal)
        return;
    m_clock.stop();
    // Set before the log is released, so that a notice arriving from then on is not queued. The
    // redraw below still writes those already waiting and takes the status line away.
    m_closed = true;
    m_log.release();
    m_status.clear();
    redraw();
}

QStringList StationView::cells(const Row& row)
{
    const QString serial = row.unit.serial.isEmpty() ? QStringLiteral("-") : row.unit.serial;
    return {row.unit.where, row.unit.model, serial,
            row.outcome.isEmpty() ? row.stage : row.outcome};
}

QString StationView::timeText(const Row& row)
{
    // A running unit is timed by its clock, an ended one keeps the seconds it was given: 12340 ms
    // shows as "12.3 s".
    const double seconds =
        row.outcome.isEmpty() ? double(row.clock.elapsed()) / 1000.0 : row.seconds;
    return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
}

QString StationView::liveLine(const Row& row, int columns)
{
    // The cells padded up to where the figures begin.
    const QString head = Console::tableRow(cells(row) + QStringList{QString()}, kColumnWidths);
    const QString time = timeText(row);
    QString figures;
    if (row.total > 0) {
        // What is left for the figures once the head, one gap and the time have their place: with
        // 120 columns, a head of 74 and a time of 6 that is 120 - 74 - 2 - 6 = 38. It can be
        // negative on a narrow terminal.
        const int room = columns - Console::displayWidth(head + QLatin1String(kGap) + time);
        figures = ProgressView::figures(
            row.done, row.total, ProgressView::transferDetails(row.done, row.total, row.rate),
            kBarWidth, room);
    }
    const QString line =
        figures.isEmpty() ? head + time : head + figures + QLatin1String(kGap) + time;
    // A line that wrapped would take two rows but count as one in m_drawnLines, and the next
    // redraw would start too low.
    return Console::fitted(line, columns);
}

QStringList StationView::settledLines(const Row& row, int columns)
{
    return Console::tableLines(cells(row) + QStringList{timeText(row)}, kColumnWidths, columns,
                               kResultCell);
}

void StationView::redraw()
{
    // A settled line is written once and may go on over rows; the block's
    // lines are drawn over again and must stay on one row each.
    const int columns = Console::outColumns();
    const int blockColumns = ProgressView::redrawColumns();
    QString text;
    // The cursor rests on the row below the block, so going up by its height reaches its first
    // row. With no block the sequence is left out, since terminals commonly take a count of 0 as
    // 1.
    if (m_drawnLines > 0)
        text += QString::fromLatin1(kCursorUp).arg(m_drawnLines);
    // Units that ended since the last drawing leave the block for good, and
    // so do the notices.
    QStringList settledText;
    for (Row& row : m_rows) {
        if (!row.outcome.isEmpty() && !row.printed) {
            // Marked at once, so that the next redraw does not write the line a second time.
            row.printed = true;
            settledText += settledLines(row, columns);
        }
    }
    for (const QString& notice : std::as_const(m_notices))
        settledText += Console::tableLines({notice}, {}, columns, 0);
    m_notices.clear();
    // Settled lines go first, over the top of the old block; the block is then drawn again below
    // them and moves down.
    for (const QString& line : std::as_const(settledText))
        text += QString::fromLatin1(kClearLine) + line + QLatin1Char('\n');
    const int settled = int(settledText.size());
    int lines = 0;
    for (const Row& row : std::as_const(m_rows)) {
        if (row.outcome.isEmpty()) {
            text +=
                QString::fromLatin1(kClearLine) + liveLine(row, blockColumns) + QLatin1Char('\n');
            ++lines;
        }
    }
    if (!m_status.isEmpty()) {
        text += QString::fromLatin1(kClearLine) + Console::fitted(m_status, blockColumns) +
                QLatin1Char('\n');
        ++lines;
    }
    // Lines of the last drawing not written over are cleared.
    const int leftOver = m_drawnLines - settled - lines;
    for (int i = 0; i < leftOver; ++i)
        text += QString::fromLatin1(kClearLine) + QLatin1Char('\n');
    if (leftOver > 0)
        text += QString::fromLatin1(kCursorUp).arg(leftOver);
    m_drawnLines = lines;
    Console::out(text);
}

void StationView::followClock()
{
    const bool atWork = std::any_of(m_rows.cbegin(), m_rows.cend(),
                                    [](const Row& row) { return row.outcome.isEmpty(); });
    if (!atWork)
        m_clock.stop();
    else if (!m_clock.isActive())
        m_clock.start();
}

void StationView::plain(const Row& row, const QString& text) const
{
    // The three texts go into one arg() call, so a "%1" inside a name or message is not taken for
    // a placeholder.
    Console::outLine(
        QStringLiteral("%1 %2: %3")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), row.unit.name, text));
}
