#include "console.h"

#include <QJsonDocument>

#include <cstdio>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

bool isTerminal(FILE* stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) == 1;
#endif
}

void write(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Wide and full-width blocks as terminals lay them out: Hangul Jamo, CJK
// symbols to Yi, Hangul syllables, CJK compatibility, vertical and small forms,
// full-width forms and the supplementary ideographic planes.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

int columnsOf(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return 0;
    return isWide(c) ? 2 : 1;
}

// How much of `text` (in UTF-16 units, never half a character) fits in
// `columns` terminal columns.
qsizetype fittingLength(const QString& text, int columns)
{
    int width = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1))
                                : char32_t(text.at(at).unicode());
        width += columnsOf(c);
        if (width > columns)
            break;
        at += pair ? 2 : 1;
    }
    return at;
}

QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

bool closesText(QChar c)
{
    return c.category() == QChar::Punctuation_Close || c.category() == QChar::Punctuation_Other;
}

// `text` broken into lines of at most `columns` terminal columns: at the last
// blank that fits, or inside a word where that would leave more than half
// the line empty (Japanese texts have no blanks between their words).
QStringList wrapped(QString text, int columns)
{
    QStringList lines;
    while (Console::displayWidth(text) > columns) {
        const qsizetype fits = qMax<qsizetype>(1, fittingLength(text, columns));
        const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), fits);
        qsizetype cut = blank >= fits / 2 && blank > 0 ? blank : fits;
        // Inside a word, punctuation that closes ("。", "）") stays with the
        // character before it, as Japanese is set.
        if (cut == fits && cut > 1 && cut < text.size() && closesText(text.at(cut)) &&
            !text.at(cut - 1).isLowSurrogate())
            --cut;
        lines.append(withoutTrailingBlanks(text.left(cut)));
        text = text.mid(cut).trimmed();
    }
    lines.append(text);
    return lines;
}

const char kCutMark[] = "...";
// Narrower, a table's cell is better broken with the rest of its row.
constexpr int kNarrowestWrapColumns = 20;
constexpr int kCellGapWidth = 2; // the blanks between two cells

// Where a terminal does not tell its width: the width terminals open with.
constexpr int kUsualTerminalColumns = 80;

} // namespace

int Console::displayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += columnsOf(c);
    return width;
}

QString Console::tableRow(const QStringList& cells, const QList<int>& widths)
{
    QString row;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QString& cell = cells.at(i);
        row += cell;
        if (i + 1 == cells.size())
            break;
        const int width = i < widths.size() ? widths.at(i) : 0;
        row += QString(qMax(0, width - displayWidth(cell)) + kCellGapWidth, QLatin1Char(' '));
    }
    return row;
}

QStringList Console::tableLines(const QStringList& cells, const QList<int>& widths, int columns,
                                int wrapCell)
{
    const QString row = tableRow(cells, widths);
    if (columns <= 0 || displayWidth(row) <= columns)
        return {row};
    const QString head = tableRow(cells.mid(0, wrapCell) + QStringList{QString()}, widths);
    // The cells after it follow its last line: room is kept for them.
    const QString tail = tableRow(cells.mid(wrapCell + 1), widths.mid(wrapCell + 1));
    const int room =
        columns - displayWidth(head) - (tail.isEmpty() ? 0 : kCellGapWidth + displayWidth(tail));
    if (wrapCell >= cells.size() || room < kNarrowestWrapColumns)
        return wrapped(row, columns);
    QStringList lines = wrapped(cells.at(wrapCell), room);
    if (!tail.isEmpty())
        lines.last() = tableRow({lines.constLast(), tail}, {qMin(widths.value(wrapCell), room)});
    const QString margin(displayWidth(head), QLatin1Char(' '));
    for (qsizetype i = 0; i < lines.size(); ++i)
        lines[i].prepend(i == 0 ? head : margin);
    return lines;
}

QString Console::fitted(const QString& line, int columns)
{
    if (columns <= 0 || displayWidth(line) <= columns)
        return line;
    const QString mark = QString::fromLatin1(kCutMark);
    const int room = qMax(0, columns - displayWidth(mark));
    return withoutTrailingBlanks(line.left(fittingLength(line, room))) + mark;
}

QStringList Console::summaryLines(const QStringList& cells, const QList<int>& widths)
{
    constexpr int kResultCell = 3;
    return tableLines(cells, widths, outColumns(), kResultCell);
}

bool Console::setUp()
{
#ifdef Q_OS_WIN
    // A Windows console shows UTF-8 and takes escape sequences only when asked
    // to; one that refuses them (before Windows 10) gets plain lines, as a log
    // file does.
    ::SetConsoleOutputCP(CP_UTF8);
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return ::GetConsoleMode(output, &mode) &&
           ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return true;
#endif
}

void Console::out(const QString& text)
{
    write(stdout, text);
}

void Console::outLine(const QString& line)
{
    write(stdout, line + QLatin1Char('\n'));
}

void Console::errLine(const QString& line)
{
    write(stderr, line + QLatin1Char('\n'));
}

void Console::outJson(const QJsonObject& object)
{
    outLine(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

bool Console::outIsTerminal()
{
    return isTerminal(stdout);
}

int Console::outColumns()
{
    if (!outIsTerminal())
        return 0;
    int columns = 0;
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
        columns = info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0)
        columns = size.ws_col;
#endif
    // A serial console, for one, may not know its width.
    return columns > 0 ? columns : kUsualTerminalColumns;
}

bool Console::inIsTerminal()
{
    return isTerminal(stdin);
}

QString Console::readLine()
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    return QString::fromStdString(line).trimmed();
}
