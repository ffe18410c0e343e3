#include "core/crc32.h"

#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

namespace {

quint32 zlibCrc(const QByteArray& data)
{
    return quint32(crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace

class TestCrc32 : public QObject
{
    Q_OBJECT
private slots:
    void catalogueCheckValue();
    void noBytesGiveTheInvertedPreset();
    void agreesWithZlib_data();
    void agreesWithZlib();
    void everySingleByteAgreesWithZlib();
    void partOfABufferInPlace();
};

void TestCrc32::catalogueCheckValue()
{
    QCOMPARE(CRC32::crc(CRC32::kPreset, QByteArray("123456789")), quint32(0xCBF43926));
}

void TestCrc32::noBytesGiveTheInvertedPreset()
{
    QCOMPARE(CRC32::crc(0xFFFFFFFF, QByteArray()), quint32(0));
    QCOMPARE(CRC32::crc(0x12345678, QByteArray()), quint32(~0x12345678u));
}

void TestCrc32::agreesWithZlib_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("one byte") << randomBytes(1, 1);
    QTest::newRow("three bytes") << randomBytes(3, 2);
    QTest::newRow("all zero 512") << QByteArray(512, '\0');
    QTest::newRow("all 0xFF 100") << QByteArray(100, '\xFF');
    QTest::newRow("random 255") << randomBytes(255, 3);
    QTest::newRow("random 4096") << randomBytes(4096, 4);
    QTest::newRow("random 65537") << randomBytes(65537, 5);
    QTest::newRow("random 1 MiB") << randomBytes(1 << 20, 6);
}

void TestCrc32::agreesWithZlib()
{
    QFETCH(QByteArray, data);
    QCOMPARE(CRC32::crc(CRC32::kPreset, data), zlibCrc(data));
}

// Each single byte reaches a different table entry.
void TestCrc32::everySingleByteAgreesWithZlib()
{
    for (int value = 0; value < 256; ++value) {
        const QByteArray data(1, char(value));
        QVERIFY2(CRC32::crc(CRC32::kPreset, data) == zlibCrc(data),
                 qPrintable(QString::number(value)));
    }
}

// An image's payload is checked where it lies in the image's buffer: only the
// viewed bytes count, none before or after them.
void TestCrc32::partOfABufferInPlace()
{
    const QByteArray buffer = randomBytes(4096, 7);
    const QByteArrayView part = QByteArrayView(buffer).sliced(512, 1000);
    QCOMPARE(CRC32::crc(CRC32::kPreset, part), zlibCrc(buffer.mid(512, 1000)));
    QVERIFY(CRC32::crc(CRC32::kPreset, part) != zlibCrc(buffer.mid(512, 1001)));
    QCOMPARE(CRC32::crc(CRC32::kPreset, QByteArrayView(buffer).sliced(4096)), quint32(0));
}

QTEST_GUILESS_MAIN(TestCrc32)
#include "tst_crc32.moc"
