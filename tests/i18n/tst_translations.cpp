#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

struct Entry
{
    QString context;
    QString source;
    QString translation;
    QString type; // "", "unfinished", "vanished", "obsolete"
};

QList<Entry> readEntries(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(fileName));
    QList<Entry> entries;
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("message"))
            entry = Entry{context, {}, {}, {}};
        else if (xml.name() == QLatin1String("source"))
            entry.source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")) {
            entry.type = xml.attributes().value(QLatin1String("type")).toString();
            entry.translation = xml.readElementText();
            entries.append(entry);
        }
    }
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(fileName), qPrintable(xml.errorString()));
    return entries;
}

QString describe(const Entry& entry)
{
    return entry.context + QLatin1String(": \"") + entry.source + QLatin1Char('"');
}

QStringList unfinished(const QList<Entry>& entries)
{
    QStringList found;
    for (const Entry& entry : entries)
        if (!entry.type.isEmpty() || entry.translation.isEmpty())
            found << QStringLiteral("[%1] %2").arg(
                entry.type.isEmpty() ? QStringLiteral("empty") : entry.type, describe(entry));
    return found;
}

// The placeholders %1..%99 of a text, sorted, each as often as it occurs.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("%\\d{1,2}"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

} // namespace

// Every text of the program has a finished Japanese translation that keeps
// what the code fills in and how the message is broken over lines.
class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void committedSourceIsFinished();
    void committedSourceHoldsEveryTextOfTheCode();
    void translationsKeepPlaceholdersAndLineBreaks();
};

void TestTranslations::committedSourceIsFinished()
{
    const QStringList open = unfinished(readEntries(QStringLiteral(FERMLINK_TS_FILE)));
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
}

// lupdate run on a copy: a text added to or changed in the code since the
// file was last brought up to date shows up as unfinished, one that left the
// code as vanished.
void TestTranslations::committedSourceHoldsEveryTextOfTheCode()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString copy = scratch.filePath(QStringLiteral("lang_jp.ts"));
    QVERIFY(QFile::copy(QStringLiteral(FERMLINK_TS_FILE), copy));

    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(FERMLINK_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("@" FERMLINK_TRANSLATED_SOURCES),
                   QStringLiteral("-ts"), copy});
    QVERIFY(lupdate.waitForFinished(120000));
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAll().constData());

    const QStringList open = unfinished(readEntries(copy));
    QVERIFY2(open.isEmpty(),
             qPrintable(QStringLiteral("Texts of the code that lang_jp.ts lacks; run\n"
                                       "  cmake --build build --target update_translations\n"
                                       "and translate them (src/translations/README.md):\n")
                        + open.join(QLatin1Char('\n'))));
}

void TestTranslations::translationsKeepPlaceholdersAndLineBreaks()
{
    QStringList wrong;
    for (const Entry& entry : readEntries(QStringLiteral(FERMLINK_TS_FILE))) {
        if (entry.translation.isEmpty())
            continue;
        if (placeholders(entry.source) != placeholders(entry.translation))
            wrong << QStringLiteral("placeholders differ: ") + describe(entry);
        if (entry.source.count(QLatin1Char('\n')) != entry.translation.count(QLatin1Char('\n')))
            wrong << QStringLiteral("line breaks differ: ") + describe(entry);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
