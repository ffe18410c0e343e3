#include "progressview.h"

#include "console.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>

namespace {

constexpr int kBarWidth = 24;
constexpr int kUnitWidth = 28;
constexpr int kTenths = 10;
constexpr double kKiB = 1024.0;
constexpr qint64 kSecondsPerMinute = 60;
// A rate is shown only once the write has run this long; the first reports
// say little.
constexpr qint64 kRateSettleMs = 300;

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
    if (m_style == Style::Terminal)
        redraw();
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
    if (!line.writeClock.isValid() || done < line.done) {
        line.writeClock.start();
        line.writeStartBytes = done;
        line.lastTenth = -1;
    }
    line.done = done;
    line.total = total;
    switch (m_style) {
    case Style::Terminal:
        redraw();
        break;
    case Style::Plain: {
        const int tenth = total > 0 ? int(done * kTenths / total) : 0;
        if (tenth != line.lastTenth) {
            line.lastTenth = tenth;
            plain(line, render(line));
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
    if (m_style == Style::Terminal)
        redraw();
    else if (m_style == Style::Plain)
        plain(line, outcomeText);
    // JSON results are written by the caller, with all their fields.
}

void ProgressView::note(int slot, const QString& text)
{
    const Line& line = m_lines.at(slot);
    switch (m_style) {
    case Style::Terminal:
        // Above the block: the block is drawn again below the note.
        if (m_drawnLines > 0)
            Console::out(QString::fromLatin1(kCursorUp).arg(m_drawnLines));
        for (int i = 0; i < m_drawnLines; ++i)
            Console::out(QString::fromLatin1(kClearLine) + QLatin1Char('\n'));
        if (m_drawnLines > 0)
            Console::out(QString::fromLatin1(kCursorUp).arg(m_drawnLines));
        m_drawnLines = 0;
        Console::outLine(QStringLiteral("%1: %2").arg(line.unit, text));
        redraw();
        break;
    case Style::Plain:
        plain(line, text);
        break;
    case Style::Json:
    case Style::Quiet:
        break;
    }
}

QString ProgressView::render(const Line& line) const
{
    if (!line.outcome.isEmpty())
        return line.outcome;
    if (line.total <= 0)
        return line.stage;
    QString text = QStringLiteral("%1 %2 %3 / %4 bytes")
                       .arg(line.stage, bar(line.done, line.total, kBarWidth))
                       .arg(line.done)
                       .arg(line.total);
    const qint64 elapsedMs = line.writeClock.isValid() ? line.writeClock.elapsed() : 0;
    const qint64 moved = line.done - line.writeStartBytes;
    if (elapsedMs >= kRateSettleMs && moved > 0) {
        const double perSecond = double(moved) * 1000.0 / double(elapsedMs);
        const qint64 left = qint64(double(line.total - line.done) / perSecond + 0.5);
        text += QStringLiteral(", %1, %2").arg(rate(perSecond), tr("%1 left").arg(duration(left)));
    }
    return text;
}

void ProgressView::redraw()
{
    QString block;
    if (m_drawnLines > 0)
        block += QString::fromLatin1(kCursorUp).arg(m_drawnLines);
    for (const Line& line : std::as_const(m_lines))
        block += QString::fromLatin1(kClearLine) +
                 QStringLiteral("%1  %2\n").arg(line.unit, -kUnitWidth).arg(render(line));
    m_drawnLines = int(m_lines.size());
    Console::out(block);
}

void ProgressView::plain(const Line& line, const QString& text) const
{
    Console::outLine(
        QStringLiteral("%1 %2: %3")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), line.unit, text));
}

QString ProgressView::bar(qint64 done, qint64 total, int width)
{
    const int filled = total > 0 ? int(qBound(qint64(0), done * width / total, qint64(width))) : 0;
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
           QString(width - filled, QLatin1Char('.')) + QLatin1Char(']');
}

QString ProgressView::rate(double bytesPerSecond)
{
    if (bytesPerSecond >= kKiB * kKiB)
        return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (kKiB * kKiB), 0, 'f', 1);
    if (bytesPerSecond >= kKiB)
        return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / kKiB, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(qint64(bytesPerSecond));
}

QString ProgressView::duration(qint64 seconds)
{
    if (seconds < kSecondsPerMinute)
        return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1 min %2 s")
        .arg(seconds / kSecondsPerMinute)
        .arg(seconds % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}
