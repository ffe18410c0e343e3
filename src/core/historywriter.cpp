/*
 * Saves each record locally first, then tries to pass on everything the local queue holds. Both
 * stores are opened on first use and kept until close(). A local failure is tried afresh on the
 * next call, while a shared one is remembered in m_sharedFailure and returned from then on.
 */
#include "historywriter.h"

#include "historyplace.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHistory, "history", QtInfoMsg)

HistoryWriter::HistoryWriter(const QString& localPath, const QString& sharedUrl, QObject* parent)
    : QObject(parent), m_localPath(localPath), m_sharedUrl(sharedUrl)
{
}

HistoryWriter::~HistoryWriter() = default;

// The remembered shared failure is kept, so a later call may reopen the local store but does not
// try a failed server again.
void HistoryWriter::close()
{
    m_local.reset();
    m_shared.reset();
}

QString HistoryWriter::whereText() const
{
    // A URL that cannot be parsed simply leaves the local path alone in the text.
    QString ignored;
    const std::optional<HistoryPlace::SharedDatabase> target =
        m_sharedUrl.isEmpty() ? std::nullopt : HistoryPlace::parseSharedUrl(m_sharedUrl, &ignored);
    const QString localText = QDir::toNativeSeparators(m_localPath);
    return target ? localText + QStringLiteral(" + ") + target->displayText : localText;
}

HistoryStore* HistoryWriter::local(QString* error)
{
    if (!m_local)
        m_local = HistoryStore::openLocal(m_localPath, error);
    return m_local.get();
}

HistoryStore* HistoryWriter::shared(QString* error)
{
    if (m_shared)
        return m_shared.get();
    if (!m_sharedFailure.isEmpty()) {
        *error = m_sharedFailure;
        return nullptr;
    }
    const std::optional<HistoryPlace::SharedDatabase> target =
        HistoryPlace::parseSharedUrl(m_sharedUrl, error);
    if (target)
        m_shared = HistoryStore::openShared(*target, error);
    if (!m_shared)
        m_sharedFailure = *error;
    return m_shared.get();
}

// Sending is skipped when the local save failed. sharedError is then empty too, so it means
// something only together with an empty localError.
void HistoryWriter::save(const HistoryRecord& record)
{
    const bool withShared = !m_sharedUrl.isEmpty();
    QString localError;
    HistoryStore* store = local(&localError);
    if (store && store->save(record, withShared, &localError))
        localError.clear();
    if (!localError.isEmpty())
        qCWarning(lcHistory).noquote() << "the update was not recorded:" << localError;

    QString sharedError;
    if (withShared && localError.isEmpty() && !sendPending(&sharedError))
        qCWarning(lcHistory).noquote()
            << "the update is kept on this station and sent later:" << sharedError;
    emit saved(record.id, localError, sharedError);
}

bool HistoryWriter::sendPending(QString* error)
{
    error->clear();
    HistoryStore* store = local(error);
    if (!store)
        return false;
    const QList<HistoryStore::Pending> pending = store->pendingForShared(error);
    // The list alone cannot show a failed read, hence the clear() at the top.
    if (!error->isEmpty())
        return false;
    // Returning here avoids connecting to the server when nothing is queued.
    if (pending.isEmpty())
        return true;
    HistoryStore* target = shared(error);
    if (!target)
        return false;
    QList<HistoryRecord> records;
    for (const HistoryStore::Pending& row : pending)
        records.append(row.record);
    // Rows keep their ids: one sent again after a lost answer replaces itself.
    if (!target->saveAll(records, error)) {
        m_shared.reset();
        m_sharedFailure = *error;
        return false;
    }
    // Rows leave the queue only after the shared commit; a stop before this point means they are
    // sent again.
    if (!store->markSent(pending, error))
        return false;
    qCDebug(lcHistory) << "sent" << records.size() << "rows to" << target->where();
    return true;
}
