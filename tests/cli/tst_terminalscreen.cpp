// The terminal model the tool's terminal tests read its output through: if it
// drew a redraw wrongly, or let a sequence pass that it does not know, those
// tests would judge the tool's output by a wrong picture.

#include "terminalscreen.h"

#include <QTest>

namespace {
// The data rows are cut to this size: ten digits fill a row exactly and four lines overflow the
// window, so a change here means reworking the expected lines and wrap counts.
constexpr int kColumns = 10;
constexpr int kRows = 3;
} // namespace

class TestTerminalScreen : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot named like a test plus "_data" first, to fill its table, and then the
    // test once per row; the two names must stay paired.
    void playsWhatTheToolWrites_data();
    void playsWhatTheToolWrites();
    void stopsAtWhatItDoesNotKnow_data();
    void stopsAtWhatItDoesNotKnow();
};

void TestTerminalScreen::playsWhatTheToolWrites_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("wraps");
    // The empty row the cursor rests on after the last line feed is not part of the expected
    // lines.
    QTest::newRow("lines") << QByteArray("one\r\ntwo\r\n") << QStringList{"one", "two"} << 0;
    QTest::newRow("line feed keeps the column")
        << QByteArray("ab\ncd") << QStringList{"ab", "  cd"} << 0;
    QTest::newRow("carriage return writes over") << QByteArray("abc\rX") << QStringList{"Xbc"} << 0;
    // Two up from the third row is the first. Without the second erase, "b" would leave "b 1"
    // standing.
    QTest::newRow("block redrawn in place")
        << QByteArray("a 1\r\nb 1\r\n\x1b[2A\x1b[2K\ra 2\r\n\x1b[2K\rb\r\n")
        << QStringList{"a 2", "b"} << 0;
    QTest::newRow("cursor up once without a count")
        << QByteArray("a\r\nb\x1b[A\rX") << QStringList{"X", "b"} << 0;
    QTest::newRow("erase leaves the cursor where it is")
        << QByteArray("abcdef\x1b[2Kg") << QStringList{"      g"} << 0;
    // The tenth character leaves the wrap pending, so the line feed moves down one row, not two.
    QTest::newRow("the last column filled, no wrap yet")
        << QByteArray("0123456789\r\nx") << QStringList{"0123456789", "x"} << 0;
    QTest::newRow("past the last column onto the next row")
        << QByteArray("0123456789AB\r\n") << QStringList{"0123456789", "AB"} << 1;
    // The twelve characters take two rows, so one up reaches only "AB" and the ten digits stay.
    QTest::newRow("a wrapped line is not redrawn by one line up")
        << QByteArray("0123456789AB\r\n\x1b[1A\x1b[2K\rnew\r\n") << QStringList{"0123456789", "new"}
        << 1;
    QTest::newRow("wide characters take two columns")
        << QByteArray("ユニット|") << QStringList{"ユニット|"} << 0;
    // Nine letters leave one free column; the character needs two and moves on whole, which counts
    // as a wrap.
    QTest::newRow("a wide character does not fit the last column")
        << QByteArray("abcdefghiユ") << QStringList{"abcdefghi", "ユ"} << 1;
    // x covers column 0 only; the other half, column 1, turns blank and the second character stays
    // at column 2.
    QTest::newRow("half a wide character written over")
        << QByteArray("ユニ\rx") << QStringList{"x ニ"} << 0;
    QTest::newRow("combining mark joins its character")
        << QByteArray("e\xcc\x81|") << QStringList{"e\u0301|"} << 0;
    QTest::newRow("rows scroll off the top into the scrollback")
        << QByteArray("a\r\nb\r\nc\r\nd\r\n") << QStringList{"a", "b", "c", "d"} << 0;
    // After four lines the window holds c, d and the empty cursor row, so nine up ends at c; a and
    // b are out of reach.
    QTest::newRow("cursor up stops at the window's top")
        << QByteArray("a\r\nb\r\nc\r\nd\r\n\x1b[9A\x1b[2K\rX") << QStringList{"a", "b", "X", "d"}
        << 0;
    QTest::newRow("sequence cut off at the end waits")
        << QByteArray("ab\x1b[1") << QStringList{"ab"} << 0;
}

void TestTerminalScreen::playsWhatTheToolWrites()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(int, wraps);
    TerminalScreen screen(kColumns, kRows);
    screen.play(bytes);
    QVERIFY2(screen.error().isEmpty(), qPrintable(screen.error()));
    QCOMPARE(screen.lines(), lines);
    QCOMPARE(screen.wraps(), wraps);
}

void TestTerminalScreen::stopsAtWhatItDoesNotKnow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("lines");
    // The position counts from 0 and is that of the escape byte, here after "ab".
    QTest::newRow("colour") << QByteArray("ab\x1b[31mcd") << "unknown escape sequence at 2"
                            << QStringList{"ab"};
    QTest::newRow("erase to the line's end")
        << QByteArray("ab\x1b[K") << "unknown escape sequence at 2: \"\\x1b[K\""
        << QStringList{"ab"};
    QTest::newRow("cursor down") << QByteArray("a\x1b[2B") << "unknown escape sequence"
                                 << QStringList{"a"};
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, "7b"
    // would become part of it.
    QTest::newRow("escape without bracket") << QByteArray("a\x1b"
                                                          "7b")
                                            << "unknown escape sequence" << QStringList{"a"};
    QTest::newRow("tab") << QByteArray("a\tb") << "unknown control character at 1"
                         << QStringList{"a"};
    QTest::newRow("backspace") << QByteArray("ab\bc") << "unknown control character"
                               << QStringList{"ab"};
}

void TestTerminalScreen::stopsAtWhatItDoesNotKnow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QStringList, lines);
    TerminalScreen screen(kColumns, kRows);
    screen.play(bytes);
    // Rows give only a part of the message, so this looks for it inside; an empty error fails
    // every row.
    QVERIFY2(screen.error().contains(error), qPrintable(screen.error()));
    // What was drawn before the unknown bytes stays, and nothing after them is drawn.
    QCOMPARE(screen.lines(), lines);
}

QTEST_APPLESS_MAIN(TestTerminalScreen)
#include "tst_terminalscreen.moc"
