/*
 * Reads recorded update attempts and prints them as a table, JSON lines or CSV. run() gets its
 * records from read(), which tries the shared database first and falls back to the station's own,
 * and which reports success apart from the list, because an empty history is a valid answer.
 * Records go to the output through Console, while warnings go to its error side under the tool's
 * name. JSON and CSV take their names and values from HistoryRecord, so both carry the fields it
 * lists; the table picks and words its columns here.
 */
#include "historycommand.h"

#include "console.h"
#include "core/historyplace.h"
#include "core/historywriter.h"
#include "exitstatus.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

const char kToolName[] = "fermlink-cli";
const QList<int> kTableWidths = {20, 14, 26, 8, 24, 10};

void warn(const QString& text)
{
    Console::errLine(QStringLiteral("%1: %2").arg(QString::fromLatin1(kToolName), text));
}

// Booleans become 1 and 0 instead of QVariant's "true" and "false". Text holding a quote, comma or
// line break is quoted with its quotes doubled: a"b comes out as "a""b".
QString csvCell(const QVariant& value)
{
    QString text = value.typeId() == QMetaType::Bool ? (value.toBool() ? QStringLiteral("1")
                                                                       : QStringLiteral("0"))
                                                     : value.toString();
    static const QRegularExpression needsQuotes(QStringLiteral("[\",\\r\\n]"));
    if (!text.contains(needsQuotes))
        return text;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QDateTime HistoryCommand::parseSince(const QString& text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The date is taken as local midnight and then moved to UTC: at UTC+9 it becomes 15:00 of the
    // day before.
    if (date.isValid())
        return QDateTime(date, QTime(0, 0)).toUTC();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

QString HistoryCommand::csvHeader()
{
    return HistoryRecord::fieldNames().join(QLatin1Char(','));
}

QString HistoryCommand::csvLine(const HistoryRecord& record)
{
    QStringList cells;
    for (const QVariant& value : record.fieldValues())
        cells.append(csvCell(value));
    return cells.join(QLatin1Char(','));
}

QList<HistoryRecord> HistoryCommand::read(const Options& options, bool* ok)
{
    *ok = false;
    QString error;
    const QString sharedUrl =
        options.sharedUrl.isEmpty() ? HistoryPlace::sharedUrlSetting() : options.sharedUrl;
    if (!options.localOnly && !sharedUrl.isEmpty()) {
        // What this station still owes the shared database goes first, so
        // that the list there is whole.
        HistoryWriter writer(HistoryPlace::localPath(), sharedUrl);
        // If the sending fails, the shared database is not read at all, since its list would lack
        // attempts of this station; error then feeds the warning below.
        if (writer.sendPending(&error)) {
            const std::optional<HistoryPlace::SharedDatabase> shared =
                HistoryPlace::parseSharedUrl(sharedUrl, &error);
            const std::unique_ptr<HistoryStore> store =
                shared ? HistoryStore::openShared(*shared, &error) : nullptr;
            if (store) {
                const QList<HistoryRecord> records = store->list(options.filter, &error);
                if (error.isEmpty()) {
                    *ok = true;
                    return records;
                }
            }
        }
        writer.close();
        warn(tr("the shared history cannot be read (%1); this station's own history follows")
                 .arg(error));
        // The local read below judges its success by an empty error, so a message left from the
        // shared database would make a good list count as failed.
        error.clear();
    }
    const std::unique_ptr<HistoryStore> local =
        HistoryStore::openLocal(HistoryPlace::localPath(), &error);
    if (!local) {
        warn(error);
        return {};
    }
    const QList<HistoryRecord> records = local->list(options.filter, &error);
    if (!error.isEmpty()) {
        warn(error);
        return {};
    }
    *ok = true;
    return records;
}

int HistoryCommand::run(const Options& options)
{
    bool ok = false;
    const QList<HistoryRecord> records = read(options, &ok);
    if (!ok)
        return ExitStatus::HistoryUnavailable;
    switch (options.format) {
    case Format::Json:
        for (const HistoryRecord& record : records) {
            QJsonObject object;
            const QVariantList values = record.fieldValues();
            // Names and values are paired by index, so both lists of HistoryRecord must keep the
            // same order and length.
            for (int i = 0; i < values.size(); ++i)
                object.insert(HistoryRecord::fieldNames().at(i), QJsonValue::fromVariant(values.at(i)));
            Console::outJson(object);
        }
        break;
    case Format::Csv:
        Console::outLine(csvHeader());
        for (const HistoryRecord& record : records)
            Console::outLine(csvLine(record));
        break;
    case Format::Table:
        printTable(records);
        break;
    }
    // Tested after the output, so the CSV header or the table's line for an empty history is still
    // printed. An empty list without a serial filter counts as success.
    if (records.isEmpty() && !options.filter.serial.isEmpty()) {
        warn(tr("no update of %1 is recorded").arg(options.filter.serial));
        return ExitStatus::NoSuchDevice;
    }
    return ExitStatus::Success;
}

void HistoryCommand::printTable(const QList<HistoryRecord>& records)
{
    if (records.isEmpty()) {
        Console::outLine(tr("No update is recorded."));
        return;
    }
    Console::outLine(Console::tableRow(
        {tr("Started (UTC)"), tr("Station"), tr("Unit"), tr("From"), tr("Image"), tr("Result")},
        kTableWidths));
    for (const HistoryRecord& record : records) {
        const QString result = !record.finished           ? tr("not finished")
                               : record.failure == "None" ? tr("updated")
                                                          : record.failure;
        // Without a version, the part of the source after its last slash stands for the image; a
        // source without a slash is shown whole.
        const QString image = record.imageVersion.isEmpty()
                                  ? record.imageSource.section(QLatin1Char('/'), -1)
                                  : record.imageVersion;
        Console::outLine(Console::tableRow(
            {record.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), orDash(record.station),
             QStringLiteral("%1 %2").arg(record.model, orDash(record.serial)),
             orDash(record.versionBefore), orDash(image), result},
            kTableWidths));
    }
}
