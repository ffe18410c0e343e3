/*
 * Shows the state of several devices as redrawn terminal lines, plain timestamped lines or JSON
 * events, or keeps quiet, by style. add() gives out a slot, and stage(), progress() and finished()
 * update that slot's line before putting it out. On a terminal a change redraws the whole block,
 * going up over the lines drawn last; while a line has no outcome yet, the run log is held and its
 * lines are written above the block. render() chooses what a line says, and figures() fits the bar
 * and its details into the room left.
 */
#include "progressview.h"

#include "console.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int kBarWidth = 24;
// Narrower, a bar no longer shows how far a write has come.
constexpr int kNarrowestBarWidth = 8;
constexpr int kBarEndsWidth = 2; // "[" and "]"
constexpr int kUnitWidth = 28;
constexpr int kTenths = 10;

const char kCursorUp[] = "\x1b[%1A";
const char kClearLine[] = "\x1b[2K\r";

} // namespace

ProgressView::ProgressView(Style style) : m_style(style) {}

int ProgressView::add(const QString& unit)
{
    Line line;
    line.unit = unit;
    line.stage = tr("waiting");
    m_lines.append(line);
    if (m_style == Style::Terminal) {
        redraw();
        followLog();
    }
    return int(m_lines.size()) - 1;
}

void ProgressView::stage(int slot, const QString& stageText, const QString& stageName)
{
    Line& line = m_lines[slot];
    line.stage = stageText;
    // A new operation on the device (the write after the question) starts
    // a new line of work: the outcome of the last one no longer applies.
    line.outcome.clear();
    switch (m_style) {
    case Style::Terminal:
        redraw();
        followLog();
        break;
    case Style::Plain:
        plain(line, stageText);
        break;
    case Style::Json:
        Console::outJson({{"event", "stage"}, {"unit", line.unit}, {"stage", stageName}});
        break;
    case Style::Quiet:
        break;
    }
}

void ProgressView::progress(int slot, qint64 done, qint64 total)
{
    Line& line = m_lines[slot];
    // A new transfer (the write after the download) starts new figures; the
    // second pass of a write goes on counting where the first stopped.
    if (!line.transferring || done < line.done || total != line.total) {
        line.transferring = true;
        line.rate.reset();
        // No tenth equals -1, so the first figures of a transfer are printed in the plain style
        // even at 0.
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
        // One plain line per tenth: 45 of 100 gives 4, and nothing more is written until 50 gives
        // 5.
        const int tenth = total > 0 ? int(done * kTenths / total) : 0;
        if (tenth != line.lastTenth) {
            line.lastTenth = tenth;
            plain(line, render(line, kUnlimited));
        }
        break;
    }
    case Style::Json:
        Console::outJson(
            {{"event", "progress"}, {"unit", line.unit}, {"done", done}, {"total", total}});
        break;
    case Style::Quiet:
        break;
    }
}

void ProgressView::finished(int slot, const QString& outcomeText)
{
    Line& line = m_lines[slot];
    line.outcome = outcomeText;
    if (m_style == Style::Terminal) {
        // The last outcome is drawn before followLog() can give the console back to the log.
        redraw();
        followLog();
    } else if (m_style == Style::Plain)
        plain(line, outcomeText);
    // JSON results are written by the caller, with all their fields.
}

void ProgressView::notice(const QString& text)
{
    if (m_style != Style::Terminal || !m_log.held()) {
        Console::errLine(text);
        return;
    }
    m_notices.append(text);
    redraw();
}

void ProgressView::followLog()
{
    // An empty outcome marks a device still at work. Once none is left, the block stands still and
    // the log may write below it.
    const bool atWork = std::any_of(m_lines.cbegin(), m_lines.cend(),
                                    [](const Line& line) { return line.outcome.isEmpty(); });
    if (!atWork)
        m_log.release();
    else if (!m_log.held())
        m_log.hold([this](const QString& line) { notice(line); });
}

QString ProgressView::render(const Line& line, int room) const
{
    if (!line.outcome.isEmpty())
        return line.outcome;
    if (line.total <= 0)
        return line.stage;
    // Ordered by worth: figures() drops details from the end, the time left first and the byte
    // count last.
    QStringList details = transferDetails(line.done, line.total, line.rate);
    if (const auto left = line.rate.secondsLeft())
        details.append(RateEstimator::timeLeftText(*left));
    const QString stage = line.stage + QLatin1Char(' ');
    const QString shown =
        figures(line.done, line.total, details, kBarWidth, room - Console::displayWidth(stage));
    return shown.isEmpty() ? line.stage : stage + shown;
}

void ProgressView::redraw()
{
    const int columns = redrawColumns();
    QString block;
    // Goes up by what was drawn last time, not by the present count, since add() may have grown
    // the list: two drawn and three to draw means two up.
    if (m_drawnLines > 0)
        block += QString::fromLatin1(kCursorUp).arg(m_drawnLines);
    // Written once where the block began; the block follows below them.
    for (const QString& notice : std::as_const(m_notices)) {
        for (const QString& row : Console::tableLines({notice}, {}, Console::outColumns(), 0))
            block += QString::fromLatin1(kClearLine) + row + QLatin1Char('\n');
    }
    m_notices.clear();
    for (const Line& line : std::as_const(m_lines)) {
        const QString unit = QStringLiteral("%1  ").arg(line.unit, -kUnitWidth);
        const QString text = render(line, columns - Console::displayWidth(unit));
        // Cut to one row each, as a wrapped line would make the count in m_drawnLines too small
        // for the next move up.
        block += QString::fromLatin1(kClearLine) + Console::fitted(unit + text, columns) +
                 QLatin1Char('\n');
    }
    m_drawnLines = int(m_lines.size());
    Console::out(block);
}

int ProgressView::redrawColumns()
{
    // One column is left free: some consoles go on to the next row as soon
    // as the last column is written.
    return qMax(1, Console::outColumns() - 1);
}

QStringList ProgressView::transferDetails(qint64 done, qint64 total, const RateEstimator& rate)
{
    QStringList details{QStringLiteral("%1 / %2 bytes").arg(done).arg(total)};
    if (const auto bytesPerSecond = rate.bytesPerSecond())
        details.append(RateEstimator::rateText(*bytesPerSecond));
    return details;
}

QString ProgressView::figures(qint64 done, qint64 total, const QStringList& details, int barWidth,
                              int room)
{
    // Gives up details before the bar. With a room of 40 and details 32 wide, 40 - 2 - 32 leaves
    // 6, below the minimum of 8; a byte count alone, 15 wide, leaves 23 for the bar. Under 10
    // columns even a bare bar does not fit and the result is empty.
    for (qsizetype kept = details.size(); kept >= 0; --kept) {
        const QString shownDetails =
            kept > 0 ? QLatin1Char(' ') + details.mid(0, kept).join(QStringLiteral(", "))
                     : QString();
        const int width =
            qMin(barWidth, room - kBarEndsWidth - Console::displayWidth(shownDetails));
        if (width >= kNarrowestBarWidth)
            return bar(done, total, width) + shownDetails;
    }
    return QString();
}

void ProgressView::plain(const Line& line, const QString& text) const
{
    Console::outLine(
        QStringLiteral("%1 %2: %3")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), line.unit, text));
}

QString ProgressView::bar(qint64 done, qint64 total, int width)
{
    // Multiplied before dividing, as done / total alone would be 0 until the end: 50 of 200 at
    // width 24 fills 6. The bounds keep both counts from going negative when done exceeds total.
    const int filled = total > 0 ? int(qBound(qint64(0), done * width / total, qint64(width))) : 0;
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
           QString(width - filled, QLatin1Char('.')) + QLatin1Char(']');
}
