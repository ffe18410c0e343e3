#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What a user sees in a terminal window after a program wrote `bytes` to it:
// a small terminal that knows the few controls the tool writes (carriage
// return, line feed, "erase line" ESC [ 2 K and "cursor up" ESC [ n A) and
// lays text out as terminals do: wide characters take two columns, text that
// runs past the last column continues on the next row, rows leaving the top
// of the window go into the scrollback.
//
// Anything else the stream holds (another escape sequence, another control
// character) stops the play and is reported by error(): a test then fails on
// output it does not understand rather than passing over it.
class TerminalScreen
{
public:
    TerminalScreen(int columns, int rows);

    // Plays the whole stream from the start. An escape sequence cut off at
    // the end (the rest not yet read) is left for the next play.
    void play(const QByteArray& bytes);

    // The scrollback and then the window's rows, blanks at their ends
    // removed, without the empty rows below the last written one.
    QStringList lines() const;
    // Empty when every byte was understood.
    QString error() const { return m_error; }
    // How often text ran past the last column onto the next row.
    int wraps() const { return m_wraps; }
    int columns() const { return m_columns; }

    // Columns a text takes, by the C library's character tables (not the
    // tool's own count, which the tests check).
    static int widthOf(const QString& text);

private:
    struct Cell
    {
        QString text;      // empty: blank
        bool tail = false; // the right half of a wide character
    };
    using Row = QList<Cell>;
    using CodePoints = QList<uint>; // as QString::toUcs4() gives them

    bool control(const CodePoints& text, qsizetype& at);
    bool escape(const CodePoints& text, qsizetype& at);
    void put(char32_t character);
    void lineFeed();
    void eraseCell(int column);
    Row blankRow() const;
    static QString textOf(const Row& row);

    int m_columns;
    int m_rows;
    QList<Row> m_scrollback;
    QList<Row> m_window;
    int m_row = 0;
    int m_column = 0;
    // The last column was written: the next character goes on the next row.
    bool m_wrapPending = false;
    int m_wraps = 0;
    QString m_error;
};
