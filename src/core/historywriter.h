#pragma once

#include "historyrecord.h"
#include "historystore.h"

#include <QObject>
#include <QString>

#include <memory>

// Writes the rows of the update history, on a thread of its own so that no
// database (a busy local file, a slow or unreachable server) ever holds up
// a device. Every row goes into the station's own database first; with a
// shared database configured it is queued there too, and everything queued
// is sent on, oldest first, whenever the shared database answers.
//
// The shared database is tried once per writer: a station that cannot reach
// it loses no time on every further row, and the rows wait in the queue for
// the next program run (its next attempt or history command).
class HistoryWriter : public QObject
{
    Q_OBJECT
public:
    // sharedUrl: empty for none. Nothing is opened before the first call.
    HistoryWriter(const QString& localPath, const QString& sharedUrl, QObject* parent = nullptr);
    ~HistoryWriter() override;

    // Saves one row (a new one, or the end of one saved before). Problems
    // are logged as warnings and reported by saved().
    void save(const HistoryRecord& record);
    // Sends what the shared database is still missing; false with *error
    // set when it cannot be reached or refuses (nothing is lost then).
    bool sendPending(QString* error);
    // Closes the databases: on the thread that used them.
    void close();

    // Where the rows went, for a line to the user.
    QString whereText() const;

signals:
    // The row is in the station's database (localError empty) and, with a
    // shared one configured, there too (sharedError empty).
    void saved(const QString& id, const QString& localError, const QString& sharedError);

private:
    HistoryStore* local(QString* error);
    HistoryStore* shared(QString* error);

    const QString m_localPath;
    const QString m_sharedUrl;
    std::unique_ptr<HistoryStore> m_local;
    std::unique_ptr<HistoryStore> m_shared;
    // The reason the shared database was given up on for this writer.
    QString m_sharedFailure;
};
