#pragma once

#include "core/historyrecord.h"
#include "core/historystore.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

// fermlink-cli history: the recorded update attempts, newest first, from the
// shared database when one is configured (after sending it what this station
// still owes it), else from the station's own; as a table, JSON lines or CSV.
class HistoryCommand
{
    Q_DECLARE_TR_FUNCTIONS(HistoryCommand)

public:
    enum class Format { Table, Json, Csv };
    struct Options
    {
        HistoryStore::Filter filter;
        Format format = Format::Table;
        bool localOnly = false;
        QString sharedUrl; // empty: sets.ini's "history"
    };

    // Returns the exit status: 3 when a serial was asked for and has no rows.
    static int run(const Options& options);

    // The --since value: a date (local midnight) or a date and time (local
    // unless it names its offset); invalid when it is neither.
    static QDateTime parseSince(const QString& text);

    static QString csvHeader();
    static QString csvLine(const HistoryRecord& record);

private:
    static QList<HistoryRecord> read(const Options& options, bool* ok);
    static void printTable(const QList<HistoryRecord>& records);
};
