#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The log of one run, kept as a file as well as on standard error: a user who
// started the program from a desktop launcher (or on a system without a
// console) has no standard error to read, and support asks for the log of the
// run that failed.
//
// install() puts a message handler in front of the one in force: every line
// still goes to that handler (standard error, in the message pattern set with
// qSetMessagePattern) and the same formatted line is appended to this run's
// file. The files live in the application's local data folder under "logs",
// one per run, named by the start's date and time; only the newest
// kKeptFiles stay.
//
// The folder is taken from the organisation and application names in force
// when install() runs, so a caller sets names fit for a path first and may
// set a display name afterwards.
class RunLog
{
public:
    static constexpr int kKeptFiles = 20;
    // A run that goes on all day (the station) continues in a new file once
    // its file reaches this size, and the oldest files go as at a start: the
    // logs never hold more than kKeptFiles files of about this size.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

    // What of the log also reaches standard error (the handler that was in
    // force). The file always gets every line that the logging rules let
    // through.
    enum class Console {
        Everything,
        // Warnings, critical and fatal messages: a command-line tool keeps its
        // console for its own output, while support still gets the whole log.
        WarningsOnly,
    };

    // Installs the handler once per process and opens this run's file.
    // Returns false (and logs to standard error only) when the folder or the
    // file cannot be created. programName heads the first line.
    static bool install(const QString& programName, Console console = Console::Everything,
                        qint64 maxFileBytes = kMaxFileBytes);
    // Takes the handler away again and closes the file (the handler that was
    // in force before install() is restored).
    static void uninstall();

    // Where the lines meant for the console go instead of standard error
    // while something else owns the console's last lines (a block redrawn in
    // place, which a line written into it would break): the line formatted as
    // standard error would get it. Called on the thread that logs, outside
    // any lock of the log's. An empty sink gives the console back.
    using ConsoleSink = std::function<void(const QString& line)>;
    static void setConsoleSink(ConsoleSink sink);

    // The folder the files are written to (set by install(); otherwise where
    // install() would put them with the names in force now).
    static QString folder();
    // This run's file, empty when there is none.
    static QString filePath();

    // Removes all but the newest keep log files in dir. Returns the removed
    // files' names.
    static QStringList removeOldFiles(const QString& dir, int keep = kKeptFiles);

    // The file name for a run started at the given time (local time).
    static QString fileNameFor(const class QDateTime& start);

    // The lines that say what ran where: program and library versions and the
    // operating system.
    static QStringList environmentLines(const QString& programName);
};
