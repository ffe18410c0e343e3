#include <QFile>
#include <QRegularExpression>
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
    void translationsKeepPlaceholdersAndLineBreaks();
};

void TestTranslations::committedSourceIsFinished()
{
    const QStringList open = unfinished(readEntries(QStringLiteral(FERMLINK_TS_FILE)));
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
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
