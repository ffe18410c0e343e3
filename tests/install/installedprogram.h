#pragma once

// Starting an installed copy of the program (from `cmake --install` or an
// unpacked package) in an environment of its own, away from the build tree
// and from anything installed on this machine.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace InstalledProgram {

// An environment whose data folders, home and working folder are empty
// folders below `scratch`, on the offscreen platform.
inline QProcessEnvironment isolatedEnvironment(const QTemporaryDir& scratch)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", scratch.filePath("home"));
    env.insert("XDG_DATA_HOME", scratch.filePath("home/.local/share"));
    env.insert("XDG_DATA_DIRS", scratch.filePath("system-data"));
    env.insert("XDG_CONFIG_HOME", scratch.filePath("home/.config"));
    env.remove("LD_PRELOAD");
    env.remove("LD_LIBRARY_PATH");
    return env;
}

// Runs `program` with `arguments` until its log holds every text of
// `expectedInLog` (or it ends, or about a minute passes), then ends it.
// Returns what it wrote to its standard error; `stillRunning` tells whether
// it was still running when every text had shown.
inline QString logUntil(const QString& program, const QStringList& arguments,
                        const QStringList& expectedInLog, bool* stillRunning)
{
    QTemporaryDir scratch;
    QProcess process;
    process.setProcessEnvironment(isolatedEnvironment(scratch));
    process.setWorkingDirectory(scratch.path());
    process.start(program, arguments);
    QString log;
    const auto allShown = [&] {
        for (const QString& text : expectedInLog) {
            if (!log.contains(text))
                return false;
        }
        return true;
    };
    constexpr int kWaitStepMs = 200;
    constexpr int kWaitSteps = 300;
    *stillRunning = false;
    if (process.waitForStarted(30000)) {
        for (int step = 0; step < kWaitSteps; ++step) {
            const bool ended = process.waitForFinished(kWaitStepMs);
            log += QString::fromLocal8Bit(process.readAllStandardError());
            if (ended)
                break;
            if (allShown()) {
                *stillRunning = true;
                break;
            }
        }
    }
    process.kill();
    process.waitForFinished(30000);
    log += QString::fromLocal8Bit(process.readAllStandardError());
    return log;
}

} // namespace InstalledProgram
