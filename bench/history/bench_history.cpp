// The update history's cost.
//
// 1. Rows per second from 4 writers at once, each with its own connection
//    (as the wizard and tool processes have), into the station's SQLite file
//    and into a throw-away PostgreSQL server on a Unix socket. An attempt is
//    two saves, as the engine makes them: the row "not finished" when the
//    write starts, then the whole row at its end.
// 2. What an update spends on its record: real updates through the engine
//    into a simulated HID bootloader (link not paced), with the time the
//    recorder's handlers take on the session's thread (bracketed by two
//    handlers connected around a recorder), and the time until the row is
//    committed by the writer thread, off the write path. Goal: under 5 ms
//    median per attempt on the session's thread.

#include "core/historystore.h"
#include "core/historywriter.h"
#include "engine/historyrecorder.h"
#include "engine/updatesession.h"
#include "pacedrigs.h"
#include "pgserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWriters = 4;
constexpr int kAttemptsPerWriter = 250;
constexpr int kUpdates = 30;

HistoryRecord sampleRecord(int writer, int attempt)
{
    HistoryRecord record;
    record.id = HistoryRecord::newId();
    record.startedUtc = QDateTime::currentDateTimeUtc();
    record.station = QStringLiteral("bench-%1").arg(writer);
    record.programVersion = QStringLiteral(FERMLINK_VERSION);
    record.operatorName = QStringLiteral("bench");
    record.model = QStringLiteral("NX-65 ORBIT");
    record.usbSerial = QStringLiteral("1550%1").arg(attempt, 5, 10, QLatin1Char('0'));
    record.serial = QString::number(attempt);
    record.kind = QStringLiteral("HID");
    record.versionBefore = QStringLiteral("1.7");
    record.imageSource = QStringLiteral("/srv/images/nx65orbit-1.9.bin");
    record.imageSize = 262656;
    record.imageMagic = QStringLiteral("0x5c720a02");
    record.imageCrc = QStringLiteral("0x1234abcd");
    record.stage = QStringLiteral("Writing");
    return record;
}

using OpenStore = std::function<std::unique_ptr<HistoryStore>(QString*)>;

// Attempts per second from kWriters threads; negative when a writer failed.
double attemptsPerSecond(const OpenStore& open)
{
    std::vector<QThread*> threads;
    std::vector<QString> errors(kWriters);
    {
        // Every store is opened (and its schema set up) before the clock runs.
        QString error;
        if (!open(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return -1;
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.push_back(QThread::create([writer, &open, &errors] {
            QString& error = errors[writer];
            const std::unique_ptr<HistoryStore> store = open(&error);
            for (int attempt = 0; store && attempt < kAttemptsPerWriter; ++attempt) {
                HistoryRecord record = sampleRecord(writer, attempt);
                if (!store->save(record, false, &error))
                    return;
                record.finished = true;
                record.endedUtc = QDateTime::currentDateTimeUtc();
                record.failure = QStringLiteral("None");
                record.deviceState = QStringLiteral("Updated");
                record.bytesWritten = 262144;
                if (!store->save(record, false, &error))
                    return;
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    for (const QString& error : errors) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return -1;
        }
    }
    return kWriters * kAttemptsPerWriter / seconds;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Real updates; the recorder's time on the session's thread and the time
// until its row is saved.
void recordCost()
{
    const std::unique_ptr<PacedRig> rig = PacedRigs::hid(false);
    const QByteArray image = PacedRigs::makeImageFile(*rig, PacedRigs::makeImage());
    std::vector<double> onThread;
    std::vector<double> untilSaved;
    std::vector<double> updateMs;
    for (int round = 0; round < kUpdates; ++round) {
        UpdateSession session;
        QElapsedTimer clock;
        double spent = 0;
        double openedAt = 0;
        double finishedAt = 0;
        // A recorder between two handlers of the session's signals: the gap
        // between them is that recorder's own time on this thread. The
        // session's own recorder saves the same rows; this one writes a
        // second file.
        QObject::connect(&session, &UpdateSession::stageChanged, [&] { openedAt = clock.nsecsElapsed(); });
        QObject::connect(&session, &UpdateSession::finished, [&] { openedAt = clock.nsecsElapsed(); });
        auto* measured = new HistoryRecorder(&session);
        QObject::connect(&session, &UpdateSession::stageChanged,
                         [&] { spent += (clock.nsecsElapsed() - openedAt) / 1e6; });
        QEventLoop loop;
        QObject::connect(&session, &UpdateSession::finished, &loop,
                         [&](const UpdateSession::Result& result) {
                             spent += (clock.nsecsElapsed() - openedAt) / 1e6;
                             if (result.operation == UpdateSession::Operation::Prepare) {
                                 session.setImageData(image);
                                 session.update();
                                 return;
                             }
                             finishedAt = clock.nsecsElapsed() / 1e6;
                             if (!result.ok())
                                 std::fprintf(stderr, "update failed: %s\n", qPrintable(result.errorText));
                         });
        QObject::connect(measured, &HistoryRecorder::recorded, &loop,
                         [&](const QString&, const QString& warning, bool) {
                             if (!warning.isEmpty())
                                 std::fprintf(stderr, "%s\n", qPrintable(warning));
                             untilSaved.push_back(clock.nsecsElapsed() / 1e6 - finishedAt);
                             loop.quit();
                         });
        clock.start();
        session.setDevice(rig->device());
        session.prepare();
        loop.exec();
        onThread.push_back(spent);
        updateMs.push_back(finishedAt);
    }
    std::printf("record of an update, %d updates of %d bytes (HID, link not paced):\n", kUpdates,
                int(image.size()));
    std::printf("  recorder on the session's thread: median %.3f ms, max %.3f ms per attempt\n",
                median(onThread), maximum(onThread));
    std::printf("  row saved by the writer thread:   median %.2f ms after the end (max %.2f)\n",
                median(untilSaved), maximum(untilSaved));
    std::printf("  whole update for comparison:      median %.1f ms\n", median(updateMs));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());

    const QString file = dataHome.filePath("bench/history.sqlite");
    const double sqlite =
        attemptsPerSecond([&file](QString* error) { return HistoryStore::openLocal(file, error); });
    std::printf("SQLite, %d writers x %d attempts (2 saves each): %.0f attempts/s\n", kWriters,
                kAttemptsPerWriter, sqlite);

    PgServer server;
    if (!server.setUp()) {
        std::printf("PostgreSQL: not measured (%s)\n", qPrintable(server.errorString()));
    } else {
        QString error;
        const HistoryPlace::SharedDatabase shared =
            *HistoryPlace::parseSharedUrl(server.url(server.password()), &error);
        const double postgres = attemptsPerSecond(
            [&shared](QString* error) { return HistoryStore::openShared(shared, error); });
        std::printf("PostgreSQL 15 (Unix socket, fsync off), %d writers x %d attempts: %.0f "
                    "attempts/s\n",
                    kWriters, kAttemptsPerWriter, postgres);
    }

    recordCost();
    return 0;
}
