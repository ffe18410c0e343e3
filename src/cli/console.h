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

// True when standard output is a terminal (whether it takes the sequences
// that redraw the progress block, setUp() tells).
bool outIsTerminal();
// True when standard input is a terminal (a question can be asked).
bool inIsTerminal();
// One line from standard input without its line end; empty at its end.
QString readLine();

} // namespace Console
