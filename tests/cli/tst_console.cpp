/*
 * Checks how Console measures and lays out text by terminal columns instead of characters. The
 * width measurement is tested first, then single padded rows, rows wrapped to a terminal width,
 * and lines cut short with dots. Qt Test runs each test function once per row of the table built
 * by its `_data` partner, so cases are added there and the bodies only fetch and compare.
 */
#include "console.h"

#include <QTest>

// Tables on a terminal: the Japanese texts take two columns per character, so
// padding by characters would push every later column out of line.
class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void displayWidth_data();
    void displayWidth();
    void rowsLineUpInTerminalColumns_data();
    void rowsLineUpInTerminalColumns();
    void longRowsGoOnUnderTheirColumn_data();
    void longRowsGoOnUnderTheirColumn();
    void redrawnLinesAreCutToTheWidth_data();
    void redrawnLinesAreCutToTheWidth();
};

void TestConsole::displayWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ascii") << QStringLiteral("NX-65 ORBIT") << 11;
    QTest::newRow("katakana") << QStringLiteral("モデル") << 6;
    QTest::newRow("kanji and ascii") << QStringLiteral("失敗: BL") << 8;
    QTest::newRow("full-width digits") << QStringLiteral("１２") << 4;
    QTest::newRow("half-width katakana") << QStringLiteral("ﾓﾃﾞﾙ") << 4;
    QTest::newRow("combining accent") << QStringLiteral("e\u0301") << 1;
    // Lies outside the 16-bit range, so QString holds it as two code units that must count as one
    // character of two columns.
    QTest::newRow("supplementary ideograph") << QString::fromUcs4(U"\U00020B9F") << 2;
}

void TestConsole::displayWidth()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QCOMPARE(Console::displayWidth(text), columns);
}

void TestConsole::rowsLineUpInTerminalColumns_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("row");
    QTest::newRow("ascii") << QStringList{"#", "HID", "end"} << QStringLiteral("#    HID     end");
    // 番号 takes 4 columns and overflows the first width of 3, yet the gap of two blanks stays.
    QTest::newRow("japanese header") << QStringList{"番号", "種類", "end"}
                                     << QStringLiteral("番号  種類    end");
    QTest::newRow("cell wider than its column") << QStringList{"1234", "HID", "end"}
                                                << QStringLiteral("1234  HID     end");
    QTest::newRow("last cell not padded") << QStringList{"1", "x"} << QStringLiteral("1    x");
}

void TestConsole::rowsLineUpInTerminalColumns()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, row);
    // With widths 3 and 6 and a gap of two, the second cell starts at column 5 and the third at
    // 13, unless a wide cell pushes them on.
    QCOMPARE(Console::tableRow(cells, {3, 6}), row);
}

// On a terminal a long result goes on over more lines under its own column,
// the time after it, and no line is wider than the terminal.
void TestConsole::longRowsGoOnUnderTheirColumn_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("wrapCell");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("lines");
    const QString failed = QStringLiteral("failed: the device does not respond");
    QTest::newRow("fits") << QStringList{"1", "updated", "1.0 s"} << 1 << 40
                          << QStringList{"1    updated       1.0 s"};
    QTest::newRow("no limit") << QStringList{"1", failed, "1.0 s"} << 1 << 0
                              << QStringList{"1    " + failed + "  1.0 s"};
    // The prefix takes 5 columns and the gap and time take 7, leaving 35 - 12 = 23, exactly
    // "failed: the device does". The time follows the last line, padded to the column's 12.
    QTest::newRow("between words, under its column")
        << QStringList{"1", failed, "1.0 s"} << 1 << 35
        << QStringList{"1    failed: the device does", "     not respond   1.0 s"};
    // Room is 40 - 12 = 28 columns, or 14 wide characters. The た would still fit, but 。 would then
    // open the next line, so both move down.
    QTest::newRow("japanese, closing punctuation kept with its word")
        << QStringList{"1", QStringLiteral("ファームウェアを更新しました。再起動します"), "1.0 s"}
        << 1 << 40
        << QStringList{QStringLiteral("1    ファームウェアを更新しまし"),
                       QStringLiteral("     た。再起動します  1.0 s")};
    // Only 20 - 12 = 8 columns would remain for a column of 12, so the joined row is wrapped
    // without indent.
    QTest::newRow("too narrow for its column: the row as a whole")
        << QStringList{"1", failed, "1.0 s"} << 1 << 20
        << QStringList{"1    failed: the", "device does not", "respond  1.0 s"};
    QTest::newRow("a text of its own")
        << QStringList{"fermlink-cli: stopping: the running "
                       "updates finish first"}
        << 0 << 30 << QStringList{"fermlink-cli: stopping: the", "running updates finish first"};
}

void TestConsole::longRowsGoOnUnderTheirColumn()
{
    QFETCH(QStringList, cells);
    QFETCH(int, wrapCell);
    QFETCH(int, columns);
    QFETCH(QStringList, lines);
    const QStringList shown = Console::tableLines(cells, {3, 12}, columns, wrapCell);
    QCOMPARE(shown, lines);
    // Guards the expected table too: a line typed wider than its limit fails here even if the
    // output matches it.
    for (const QString& line : shown)
        QVERIFY2(columns == 0 || Console::displayWidth(line) <= columns, qPrintable(line));
}

void TestConsole::redrawnLinesAreCutToTheWidth_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fits") << QStringLiteral("NX-65 ORBIT") << 11 << QStringLiteral("NX-65 ORBIT");
    // The dots count towards the limit: 7 columns of text and 3 dots make 10.
    QTest::newRow("cut") << QStringLiteral("writing the image") << 10
                         << QStringLiteral("writing...");
    QTest::newRow("blanks before the cut dropped")
        << QStringLiteral("HID     NX-65") << 11 << QStringLiteral("HID...");
    // 8 - 3 leaves 5 columns. Two characters take 4 and a third would need 6, so the result is
    // only 7 wide.
    QTest::newRow("a wide character is not halved")
        << QStringLiteral("書き込み中") << 8 << QStringLiteral("書き...");
    QTest::newRow("no limit") << QStringLiteral("writing the image") << 0
                              << QStringLiteral("writing the image");
}

void TestConsole::redrawnLinesAreCutToTheWidth()
{
    QFETCH(QString, line);
    QFETCH(int, columns);
    QFETCH(QString, shown);
    QCOMPARE(Console::fitted(line, columns), shown);
}

// No application object is created, so tests added here can't rely on one.
QTEST_APPLESS_MAIN(TestConsole)
#include "tst_console.moc"
