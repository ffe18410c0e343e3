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
    QCOMPARE(Console::tableRow(cells, {3, 6}), row);
}

QTEST_APPLESS_MAIN(TestConsole)
#include "tst_console.moc"
