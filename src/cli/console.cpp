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

} // namespace

int Console::displayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            continue;
        width += isWide(c) ? 2 : 1;
    }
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
        row += QString(qMax(0, width - displayWidth(cell)) + 2, QLatin1Char(' '));
    }
    return row;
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
