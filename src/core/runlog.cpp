#include "runlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSysInfo>

#include <hidapi.h>

#include <algorithm>
#include <functional>

Q_LOGGING_CATEGORY(lcRunLog, "runlog")

namespace {

const char kLogSubfolder[] = "logs";
const char kFilePrefix[] = "fermlink-";
const char kFileSuffix[] = ".log";
// Sorts like the time it names, so the newest files are the last by name.
const char kFileTimeFormat[] = "yyyy-MM-dd_HH-mm-ss-zzz";

struct State
{
    QMutex mutex;
    QFile file;
    QString folder;
    QtMessageHandler previous = nullptr;
    RunLog::Console console = RunLog::Console::Everything;
    RunLog::ConsoleSink consoleSink;
    qint64 maxFileBytes = RunLog::kMaxFileBytes;
    QDateTime fileStart; // the time the file's name gives
    bool installed = false;
};

// Made on first use and never destroyed: the programs leave the handler in
// place, and lines still come after main() has returned, from the
// destructors of statics and from threads that have not ended yet.
State& state()
{
    static State* const s = new State;
    return *s;
}

void continueInNewFile(State& s);

void writeToFileAndPass(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    State& s = state();
    QtMessageHandler previous = nullptr;
    RunLog::Console console = RunLog::Console::Everything;
    RunLog::ConsoleSink sink;
    {
        QMutexLocker lock(&s.mutex);
        if (s.file.isOpen()) {
            const QString line = qFormatLogMessage(type, context, message);
            s.file.write(line.toUtf8());
            s.file.write("\n");
            // A crash or a pulled plug must not cost the lines that explain it.
            s.file.flush();
            if (s.file.size() >= s.maxFileBytes)
                continueInNewFile(s);
        }
        // Read under the lock: uninstall() may run on another thread.
        previous = s.previous;
        console = s.console;
        sink = s.consoleSink;
    }
    const bool quietType = type == QtDebugMsg || type == QtInfoMsg;
    if (!previous || (quietType && console == RunLog::Console::WarningsOnly))
        return;
    if (sink)
        sink(qFormatLogMessage(type, context, message));
    else
        previous(type, context, message);
}

// A file of its own for a run started at `start` in `folder`: the process id
// and a number are added when another has the name already.
QString newFileName(const QString& folder, const QDateTime& start)
{
    const QString base = folder + QLatin1Char('/');
    QString name = RunLog::fileNameFor(start);
    const int suffixAt = name.size() - int(qstrlen(kFileSuffix));
    const QString pid = QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());
    for (int n = 0; QFile::exists(base + name); ++n) {
        name = RunLog::fileNameFor(start);
        name.insert(suffixAt, n == 0 ? pid : pid + QLatin1Char('-') + QString::number(n));
    }
    return base + name;
}

// Under the state's lock: the full file is closed and the lines go on in a
// new one that says where they came from.
void continueInNewFile(State& s)
{
    const QString previous = s.file.fileName();
    s.file.close();
    // Later by name than the one before, however fast the lines come: the
    // newest files are the last by name.
    s.fileStart = qMax(QDateTime::currentDateTime(), s.fileStart.addMSecs(1));
    s.file.setFileName(newFileName(s.folder, s.fileStart));
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        s.file.setFileName(QString());
        return;
    }
    s.file.write(QStringLiteral("runlog: continued from %1\n")
                     .arg(QFileInfo(previous).fileName())
                     .toUtf8());
    s.file.flush();
    RunLog::removeOldFiles(s.folder);
}

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QLatin1Char('/') + QLatin1String(kLogSubfolder);
}

} // namespace

QString RunLog::fileNameFor(const QDateTime& start)
{
    return QLatin1String(kFilePrefix) + start.toString(QLatin1String(kFileTimeFormat)) +
           QLatin1String(kFileSuffix);
}

QStringList RunLog::removeOldFiles(const QString& dir, int keep)
{
    QDir folder(dir);
    // Prefix and suffix are compared by hand: a name filter would compile a
    // regular expression, about a millisecond of the program's start-up.
    QStringList names;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Unsorted)) {
        if (name.startsWith(QLatin1String(kFilePrefix), Qt::CaseInsensitive) &&
            name.endsWith(QLatin1String(kFileSuffix), Qt::CaseInsensitive))
            names << name;
    }
    // Newest first.
    std::sort(names.begin(), names.end(), std::greater<QString>());
    QStringList removed;
    for (int i = qMax(keep, 0); i < names.size(); ++i) {
        if (folder.remove(names.at(i)))
            removed << names.at(i);
    }
    return removed;
}

QStringList RunLog::environmentLines(const QString& programName)
{
    return {
        QStringLiteral("%1 version %2").arg(programName, QCoreApplication::applicationVersion()),
        QStringLiteral("Qt %1 (built with %2)")
            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)),
        QStringLiteral("hidapi %1 (built with)").arg(QStringLiteral(HID_API_VERSION_STR)),
        QStringLiteral("OS %1, kernel %2 %3, %4")
            .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                 QSysInfo::currentCpuArchitecture()),
    };
}

bool RunLog::install(const QString& programName, Console console, qint64 maxFileBytes)
{
    State& s = state();
    QString folder;
    {
        QMutexLocker lock(&s.mutex);
        if (s.installed)
            return s.file.isOpen();
        s.installed = true;
        s.console = console;
        s.maxFileBytes = qMax<qint64>(maxFileBytes, 1);
        s.folder = defaultFolder();
        folder = s.folder;
        if (QDir().mkpath(s.folder)) {
            // Two runs started in the same millisecond: the second one gets the
            // process id in its name rather than appending to the first's file.
            s.fileStart = QDateTime::currentDateTime();
            s.file.setFileName(newFileName(s.folder, s.fileStart));
            if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                s.file.setFileName(QString());
        }
        s.previous = qInstallMessageHandler(writeToFileAndPass);
    }
    if (filePath().isEmpty()) {
        qCWarning(lcRunLog) << "cannot write a log file in" << folder;
        return false;
    }
    removeOldFiles(folder);
    for (const QString& line : environmentLines(programName))
        qCInfo(lcRunLog).noquote() << line;
    qCInfo(lcRunLog).noquote() << "log file" << filePath();
    return true;
}

void RunLog::uninstall()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    s.file.close();
    s.file.setFileName(QString());
    s.installed = false;
}

void RunLog::setConsoleSink(ConsoleSink sink)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.consoleSink = std::move(sink);
}

QString RunLog::folder()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.installed ? s.folder : defaultFolder();
}

QString RunLog::filePath()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.file.isOpen() ? s.file.fileName() : QString();
}
