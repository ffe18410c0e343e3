#include "console.h"

#include <QJsonDocument>

#include <cstdio>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
constexpr int STDIN_FILENO = 0;
constexpr int STDOUT_FILENO = 1;
#else
#include <unistd.h>
#endif

namespace {

void write(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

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
    return isatty(STDOUT_FILENO) == 1;
}

bool Console::inIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

QString Console::readLine()
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    return QString::fromStdString(line).trimmed();
}
