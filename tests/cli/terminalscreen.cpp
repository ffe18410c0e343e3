/*
 * Replays a byte stream onto a grid of cells to find the text a user would see. play() resets the
 * state and walks the code points, handing each to escape(), control() or put(); the first two
 * move the index on themselves and return false to stop. Rows pushed out by lineFeed() go to the
 * scrollback, which lines() puts before the window. A full last column is remembered in
 * m_wrapPending, and cursor movements have to clear it.
 */
#include "terminalscreen.h"

#include <clocale>
#include <cwchar>

#include <locale.h>

namespace {

constexpr char32_t kEscape = 0x1B;
constexpr char32_t kCarriageReturn = '\r';
constexpr char32_t kLineFeed = '\n';

// Columns of one character as a UTF-8 terminal lays it out: 2 for East
// Asian wide ones, 0 for combining marks, -1 for controls.
int columnsOf(char32_t character)
{
    // The test process's own locale may be "C", where every character
    // beyond ASCII would count as unprintable.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    // uselocale() changes the calling thread only, and the old locale is put back below, so the
    // rest of the test does not notice.
    const locale_t previous = uselocale(utf8);
    const int columns = wcwidth(wchar_t(character));
    uselocale(previous);
    return columns;
}

QString shown(const QList<uint>& text, qsizetype from, qsizetype length)
{
    QString out;
    // The range may reach past the end and is cut there. Control characters come out as text such
    // as \x1b, so a failure message does not steer the terminal it is printed on.
    for (qsizetype i = from; i < qMin(text.size(), from + length); ++i) {
        const char32_t c = text.at(i);
        out += c < 0x20 || c == 0x7F ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                                     : QString::fromUcs4(&c, 1);
    }
    return out;
}

} // namespace

TerminalScreen::TerminalScreen(int columns, int rows) : m_columns(columns), m_rows(rows) {}

int TerminalScreen::widthOf(const QString& text)
{
    int width = 0;
    // Counted by code point, so a character outside the 16-bit range counts once. Controls, for
    // which wcwidth() gives -1, add nothing.
    for (const char32_t c : text.toUcs4())
        width += qMax(0, columnsOf(c));
    return width;
}

TerminalScreen::Row TerminalScreen::blankRow() const
{
    return Row(m_columns);
}

void TerminalScreen::play(const QByteArray& bytes)
{
    m_scrollback.clear();
    m_window = QList<Row>(m_rows, blankRow());
    m_row = m_column = m_wraps = 0;
    m_wrapPending = false;
    m_error.clear();

    const CodePoints text = QString::fromUtf8(bytes).toUcs4();
    qsizetype at = 0;
    while (at < text.size()) {
        const char32_t c = text.at(at);
        if (c == kEscape) {
            if (!escape(text, at))
                return;
        } else if (c < 0x20 || c == 0x7F) {
            if (!control(text, at))
                return;
        } else {
            put(c);
            ++at;
        }
    }
}

bool TerminalScreen::control(const CodePoints& text, qsizetype& at)
{
    switch (text.at(at)) {
    case kCarriageReturn:
        m_column = 0;
        m_wrapPending = false;
        break;
    case kLineFeed:
        lineFeed();
        break;
    default:
        // Shows up to 20 code points before the unknown one and 20 from it on.
        m_error = QStringLiteral("unknown control character at %1: \"%2\"")
                      .arg(at)
                      .arg(shown(text, qMax<qsizetype>(0, at - 20), 40));
        return false;
    }
    ++at;
    return true;
}

// ESC [ parameter final. False at the end of the stream (the rest of the
// sequence is yet to come) and at a sequence this terminal does not know.
bool TerminalScreen::escape(const CodePoints& text, qsizetype& at)
{
    qsizetype end = at + 1;
    if (end < text.size() && text.at(end) == '[') {
        ++end;
        while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
            ++end;
    }
    // Stops the play but leaves m_error empty, since a cut-off sequence is not a fault of the
    // stream.
    if (end >= text.size())
        return false;
    // For ESC [ 2 K at index 0, end stops at 3, so the parameter is the one character at index 2
    // and the final one is K.
    const QString parameter = shown(text, at + 2, end - at - 2);
    const char32_t final = text.at(end);
    const bool sequence = text.at(at + 1) == '[';
    bool ok = false;
    // A missing number means 1. One too large for an int leaves ok false and ends as an unknown
    // sequence.
    const int count = parameter.isEmpty() ? 1 : parameter.toInt(&ok);
    if (sequence && final == 'A' && (ok || parameter.isEmpty())) {
        // The cursor stops at the top of the window, rows in the scrollback are out of reach, and
        // the column stays as it was.
        m_row = qMax(0, m_row - count);
        m_wrapPending = false;
    } else if (sequence && final == 'K' && parameter == QLatin1String("2")) {
        m_window[m_row] = blankRow();
        m_wrapPending = false;
    } else {
        m_error = QStringLiteral("unknown escape sequence at %1: \"%2\"")
                      .arg(at)
                      .arg(shown(text, at, end - at + 1));
        return false;
    }
    at = end + 1;
    return true;
}

void TerminalScreen::put(char32_t character)
{
    const int width = columnsOf(character);
    if (width == 0) {
        // A combining mark joins the character before it.
        if (m_column > 0)
            m_window[m_row][m_column - 1].text += QString::fromUcs4(&character, 1);
        return;
    }
    // In 80 columns a wide character at column 79 needs 81, so it moves to the next row and leaves
    // the last column blank.
    if (m_wrapPending || m_column + width > m_columns) {
        ++m_wraps;
        m_column = 0;
        m_wrapPending = false;
        lineFeed();
    }
    for (int column = m_column; column < m_column + width; ++column)
        eraseCell(column);
    m_window[m_row][m_column].text = QString::fromUcs4(&character, 1);
    if (width == 2)
        m_window[m_row][m_column + 1].tail = true;
    m_column += width;
    if (m_column == m_columns) {
        // The cursor stays on the last column until the next character.
        m_column = m_columns - 1;
        m_wrapPending = true;
    }
}

// A cell written over takes the other half of a wide character with it.
void TerminalScreen::eraseCell(int column)
{
    Row& row = m_window[m_row];
    // With a wide character in columns 4 and 5, writing to 5 blanks 4 and writing to 4 blanks 5,
    // so no half is left behind.
    if (row.at(column).tail && column > 0)
        row[column - 1] = Cell();
    else if (column + 1 < m_columns && row.at(column + 1).tail)
        row[column + 1] = Cell();
    row[column] = Cell();
}

void TerminalScreen::lineFeed()
{
    m_wrapPending = false;
    if (m_row + 1 < m_rows) {
        ++m_row;
        return;
    }
    // One row out at the top and one in at the bottom: the window keeps its height and the cursor
    // stays on the last row.
    m_scrollback.append(m_window.takeFirst());
    m_window.append(blankRow());
}

QString TerminalScreen::textOf(const Row& row)
{
    QString text;
    for (const Cell& cell : row) {
        // The right half adds nothing, as the character's text already stands for both columns.
        if (!cell.tail)
            text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QStringList TerminalScreen::lines() const
{
    QStringList lines;
    for (const Row& row : m_scrollback)
        lines.append(textOf(row));
    for (const Row& row : m_window)
        lines.append(textOf(row));
    // Only empty rows at the end go; those between written rows stay, so positions in the list
    // remain true.
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}
