#include "core/outsidetext.h"

#include <QTest>

// Text from the service or a device, made fit to show and to log.
class TestOutsideText : public QObject
{
    Q_OBJECT
private slots:
    void sanitizing_data();
    void sanitizing();
    void longTextIsCut_data();
    void longTextIsCut();
};

void TestOutsideText::sanitizing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("single");
    QTest::addColumn<QString>("multi");

    QTest::newRow("plain text stays") << "NX-65 ORBIT 1.12"
                                      << "NX-65 ORBIT 1.12"
                                      << "NX-65 ORBIT 1.12";
    QTest::newRow("markup stays text") << "<h1 style=\"color:red\">2.0</h1>"
                                       << "<h1 style=\"color:red\">2.0</h1>"
                                       << "<h1 style=\"color:red\">2.0</h1>";
    QTest::newRow("letters of any script stay")
        << QString::fromUtf8("版本 2.0 – ü") << QString::fromUtf8("版本 2.0 – ü")
        << QString::fromUtf8("版本 2.0 – ü");
    QTest::newRow("a pair of surrogates stays")
        << QString::fromUtf8("ok \xF0\x9F\x98\x80") << QString::fromUtf8("ok \xF0\x9F\x98\x80")
        << QString::fromUtf8("ok \xF0\x9F\x98\x80");
    QTest::newRow("line feed and tab") << "1.\t2\nx"
                                       << "1.<U+0009>2<U+000A>x"
                                       << "1.\t2\nx";
    QTest::newRow("CR LF and lone CR") << "a\r\nb\rc"
                                       << "a<U+000D><U+000A>b<U+000D>c"
                                       << "a\nb\nc";
    QTest::newRow("escape sequence") << "\x1b[31mred"
                                     << "<U+001B>[31mred"
                                     << "<U+001B>[31mred";
    QTest::newRow("NUL and DEL") << QString("a") + QChar(0) + "b\x7f"
                                 << "a<U+0000>b<U+007F>"
                                 << "a<U+0000>b<U+007F>";
    QTest::newRow("C1 control") << QString("a") + QChar(0x85) + "b"
                                << "a<U+0085>b"
                                << "a<U+0085>b";
    QTest::newRow("right-to-left override") << QString("1.") + QChar(0x202E) + "21"
                                            << "1.<U+202E>21"
                                            << "1.<U+202E>21";
    QTest::newRow("isolates and marks")
        << QString(QChar(0x2067)) + "x" + QChar(0x2069) + QChar(0x200F)
        << "<U+2067>x<U+2069><U+200F>"
        << "<U+2067>x<U+2069><U+200F>";
    QTest::newRow("zero-width space and byte order mark")
        << QString("a") + QChar(0x200B) + "b" + QChar(0xFEFF) << "a<U+200B>b<U+FEFF>"
        << "a<U+200B>b<U+FEFF>";
    QTest::newRow("line and paragraph separators")
        << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c"
        << "a<U+2028>b<U+2029>c"
        << "a\nb\nc";
    QTest::newRow("lone surrogates") << QString("a") + QChar(0xD800) + "b" + QChar(0xDC00)
                                     << QString("a") + QChar(0xFFFD) + "b" + QChar(0xFFFD)
                                     << QString("a") + QChar(0xFFFD) + "b" + QChar(0xFFFD);
    QTest::newRow("tag characters beyond the basic plane")
        << QString("a") + QString::fromUcs4(U"\U000E0041") << "a<U+E0041>"
        << "a<U+E0041>";
}

void TestOutsideText::sanitizing()
{
    QFETCH(QString, text);
    QFETCH(QString, single);
    QFETCH(QString, multi);
    QCOMPARE(OutsideText::singleLine(text), single);
    QCOMPARE(OutsideText::multiLine(text), multi);
}

void TestOutsideText::longTextIsCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("expected");

    const QString ellipsis(QChar(0x2026));
    QTest::newRow("exactly the limit") << "abcde" << 5 << "abcde";
    QTest::newRow("one over the limit") << "abcdef" << 5 << "abcde" + ellipsis;
    // A made-visible character is counted as what is shown, and is not cut
    // in half; neither is a surrogate pair.
    QTest::newRow("visible code at the cut")
        << "abc" + QString(QChar(0x202E)) << 8 << "abc" + ellipsis;
    QTest::newRow("surrogate pair at the cut")
        << "abcd" + QString::fromUcs4(U"\U0001F600") << 5 << "abcd" + ellipsis;
    QTest::newRow("a megabyte") << QString(1 << 20, QChar('x')) << 10
                                << QString(10, QChar('x')) + ellipsis;
}

void TestOutsideText::longTextIsCut()
{
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, expected);
    QCOMPARE(OutsideText::singleLine(text, maxChars), expected);
    QCOMPARE(OutsideText::multiLine(text, maxChars), expected);
}

QTEST_GUILESS_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
