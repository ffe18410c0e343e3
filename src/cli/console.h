#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The tool's two output streams. Results go to standard output, one clear
// line per error to standard error; both are written unbuffered in UTF-8 so
// that lines from several devices and a redrawn progress block interleave in
// the order they were made.
namespace Console {

// Prepares the system's console for the tool's output (UTF-8 and the escape
// sequences of the progress block, where a system needs to be asked); called
// once before the first output. Returns false when standard output is a
// console that refuses the sequences that redraw the progress block: it then
// gets plain lines, as a log file does.
bool setUp();

void out(const QString& text); // no line end added
void outLine(const QString& line);
void errLine(const QString& line);
// One JSON object on one line of standard output.
void outJson(const QJsonObject& object);

// Columns a text takes on a terminal: East Asian wide characters (the
// Japanese texts) take two, combining marks none.
int displayWidth(const QString& text);
// The cells separated by two blanks, each but the last padded to its width in
// terminal columns, so that tables stay aligned in every language.
QString tableRow(const QStringList& cells, const QList<int>& widths);
// The same row in at most `columns` terminal columns (0: no limit): where it
// is wider, the text of the cell `wrapCell` goes on over more lines in its
// own column, broken between words (inside them where a text has no blanks,
// as Japanese ones), and the cells after it follow its last line; the
// columns before it stay clear. A terminal too narrow for that gets the row
// broken as a whole.
QStringList tableLines(const QStringList& cells, const QList<int>& widths, int columns,
                       int wrapCell);
// `line` cut to at most `columns` terminal columns (0: no limit), "..."
// marking the cut: for a line drawn over again in place, which must stay on
// one row.
QString fitted(const QString& line, int columns);
// A row of a run's summary (unit, from, to, result, time) as standard output
// takes it: on a terminal, a result too long for its line goes on under its
// own column.
QStringList summaryLines(const QStringList& cells, const QList<int>& widths);

// True when standard output is a terminal (whether it takes the sequences
// that redraw the progress block, setUp() tells).
bool outIsTerminal();
// The width in columns of the terminal standard output is, asked anew each
// time (the window may have been resized); 0 when it is no terminal.
int outColumns();
// True when standard input is a terminal (a question can be asked).
bool inIsTerminal();
// One line from standard input without its line end; empty at its end.
QString readLine();

} // namespace Console
