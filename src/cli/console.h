#pragma once

#include <QJsonObject>
#include <QString>

// The tool's two output streams. Results go to standard output, one clear
// line per error to standard error; both are written unbuffered in UTF-8 so
// that lines from several devices and a redrawn progress block interleave in
// the order they were made.
namespace Console {

void out(const QString& text); // no line end added
void outLine(const QString& line);
void errLine(const QString& line);
// One JSON object on one line of standard output.
void outJson(const QJsonObject& object);

// True when standard output is a terminal (progress is redrawn in place).
bool outIsTerminal();
// True when standard input is a terminal (a question can be asked).
bool inIsTerminal();
// One line from standard input without its line end; empty at its end.
QString readLine();

} // namespace Console
