#include "core/runlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

Q_LOGGING_CATEGORY(lcRunLogTest, "runlogtest")

namespace {

// Set in the environment of a child run of this executable that installs the
// log as the programs do and then ends (see runUntilTheEnd).
constexpr char kEndingChildMarker[] = "FERMLINK_TEST_RUNLOG_ENDING";
constexpr int kChildWaitMs = 60000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList logFiles(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

// A data folder of the test's own, as the system's user data folder.
struct DataHome
{
    DataHome()
    {
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Korvelant"));
        QCoreApplication::setApplicationName(QStringLiteral("Fermlink"));
    }
    ~DataHome()
    {
        RunLog::uninstall();
        qunsetenv("XDG_DATA_HOME");
    }
    QString logs() const { return dir.path() + QStringLiteral("/Korvelant/Fermlink/logs"); }
    QTemporaryDir dir;
};

// Logs from its destructor, which runs after main() has returned.
struct LogsWhileEnding
{
    ~LogsWhileEnding() { qInfo("logged while the process ends"); }
};

// The child: a program's start, then its end without uninstall().
int runUntilTheEnd(int argc, char* argv[])
{
    // Made before the log is installed, so destroyed after whatever
    // install() made.
    static LogsWhileEnding logsWhileEnding;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvelant"));
    QCoreApplication::setApplicationName(QStringLiteral("Fermlink"));
    return RunLog::install(QStringLiteral("Fermlink")) ? 0 : 1;
}

} // namespace

class TestRunLog : public QObject
{
    Q_OBJECT
private slots:
    void writesEveryLineToThisRunsFile();
    void consoleSinkTakesTheConsolesLines();
    void keepsTheNewestFiles_data();
    void keepsTheNewestFiles();
    void longRunContinuesInNewFiles();
    void unwritableFolderLeavesStandardErrorOnly();
    void programWritesItsLogUnderACleanFolder();
    void linesLoggedWhileTheProcessEndsReachTheFile();
};

void TestRunLog::writesEveryLineToThisRunsFile()
{
    DataHome home;
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    QVERIFY(RunLog::install(QStringLiteral("Fermlink")));
    const QString path = RunLog::filePath();
    QCOMPARE(QFileInfo(path).absolutePath(), home.logs());
    QCOMPARE(RunLog::folder(), home.logs());
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("fermlink-")));

    qCInfo(lcRunLogTest) << "written from the test";
    qCWarning(lcRunLogTest) << "a warning too";
    const QByteArray text = readFile(path);
    QVERIFY2(text.contains("runlog: Fermlink version 9.8.7\n"), text.constData());
    QVERIFY(text.contains("runlog: Qt " + QByteArray(qVersion())));
    QVERIFY(text.contains("runlog: hidapi "));
    QVERIFY(text.contains("runlog: OS "));
    QVERIFY(text.contains("runlogtest: written from the test\n"));
    QVERIFY(text.contains("runlogtest: a warning too\n"));

    // Lines after the handler is gone stay out of the file.
    RunLog::uninstall();
    qCInfo(lcRunLogTest) << "after uninstall";
    QVERIFY(!readFile(path).contains("after uninstall"));
    qSetMessagePattern(QString());
}

// While a sink holds the console (the tool's table redrawn in place), the
// lines meant for standard error go to it, formatted; the file still gets
// every line; an empty sink gives the console back.
void TestRunLog::consoleSinkTakesTheConsolesLines()
{
    DataHome home;
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    QVERIFY(RunLog::install(QStringLiteral("Fermlink"), RunLog::Console::WarningsOnly));
    QStringList sunk;
    RunLog::setConsoleSink([&sunk](const QString& line) { sunk << line; });
    qCInfo(lcRunLogTest) << "not for the console";
    qCWarning(lcRunLogTest) << "for the console";
    RunLog::setConsoleSink({});
    qCWarning(lcRunLogTest) << "for standard error again";
    qSetMessagePattern(QString());

    QCOMPARE(sunk, QStringList{QStringLiteral("runlogtest: for the console")});
    const QByteArray text = readFile(RunLog::filePath());
    for (const char* line : {"runlogtest: not for the console\n", "runlogtest: for the console\n",
                             "runlogtest: for standard error again\n"})
        QVERIFY2(text.contains(line), text.constData());
}

void TestRunLog::keepsTheNewestFiles_data()
{
    QTest::addColumn<int>("oldFiles");
    QTest::newRow("none before") << 0;
    QTest::newRow("nineteen before: all stay") << 19;
    QTest::newRow("twenty before: the oldest goes") << 20;
    QTest::newRow("many before") << 33;
}

void TestRunLog::keepsTheNewestFiles()
{
    QFETCH(int, oldFiles);
    DataHome home;
    QVERIFY(QDir().mkpath(home.logs()));
    QStringList old;
    const QDateTime start = QDateTime::currentDateTime().addDays(-40);
    for (int i = 0; i < oldFiles; ++i) {
        const QString name = RunLog::fileNameFor(start.addSecs(i * 3600));
        QFile file(home.logs() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        old << name;
    }
    // Not a log: never removed.
    QFile other(home.logs() + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    QVERIFY(RunLog::install(QStringLiteral("Fermlink")));
    const QStringList files = logFiles(home.logs());
    const int expected = qMin(oldFiles + 1, RunLog::kKeptFiles);
    QCOMPARE(files.size(), expected);
    QVERIFY(files.contains(QFileInfo(RunLog::filePath()).fileName()));
    // The ones that remain are the newest of the old ones.
    const QStringList keptOld = old.mid(oldFiles - (expected - 1));
    for (const QString& name : keptOld)
        QVERIFY2(files.contains(name), qPrintable(name));
    QVERIFY(QFile::exists(other.fileName()));
}

// A run that goes on for days keeps its log bounded: full files are closed,
// the lines go on in new ones, and only the newest files stay.
void TestRunLog::longRunContinuesInNewFiles()
{
    DataHome home;
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    constexpr qint64 kLimit = 2000;
    QVERIFY(RunLog::install(QStringLiteral("Fermlink"), RunLog::Console::Everything, kLimit));
    const QString first = QFileInfo(RunLog::filePath()).fileName();
    const QString line(100, QLatin1Char('x'));
    constexpr int kLines = 1000; // about 100 kB: more than kKeptFiles files' worth
    for (int i = 0; i < kLines; ++i)
        qCInfo(lcRunLogTest).noquote() << i << line;
    const QString last = RunLog::filePath();
    RunLog::uninstall();
    qSetMessagePattern(QString());

    const QStringList files = logFiles(home.logs());
    QCOMPARE(files.size(), RunLog::kKeptFiles);
    QVERIFY(!files.contains(first));
    for (const QString& name : files)
        QVERIFY2(QFileInfo(home.logs() + QLatin1Char('/') + name).size() < kLimit + 200,
                 qPrintable(name));
    // The newest file holds the last line and names the file before it.
    const QByteArray text = readFile(last);
    QVERIFY(text.contains(QByteArray::number(kLines - 1) + ' ' + line.toLatin1()));
    QVERIFY(text.startsWith("runlog: continued from fermlink-"));
}

void TestRunLog::unwritableFolderLeavesStandardErrorOnly()
{
    DataHome home;
    // A file where the folder would be.
    QVERIFY(QDir().mkpath(home.dir.path() + QStringLiteral("/Korvelant/Fermlink")));
    QFile blocker(home.logs());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!RunLog::install(QStringLiteral("Fermlink")));
    QVERIFY(RunLog::filePath().isEmpty());
    qCInfo(lcRunLogTest) << "still logged";
}

void TestRunLog::programWritesItsLogUnderACleanFolder()
{
    QTemporaryDir data;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProgram(QStringLiteral(FERMLINK_BINARY));
    program.start();
    QVERIFY(program.waitForStarted(20000));

    const QString logs = data.path() + QStringLiteral("/Korvelant/Fermlink/logs");
    QString path;
    // The pages log as they are built; wait until the wizard's lines are there.
    QTRY_VERIFY_WITH_TIMEOUT(!logFiles(logs).isEmpty() &&
                                 readFile(logs + QLatin1Char('/') + logFiles(logs).first())
                                     .contains("ProgressPage::ProgressPage"),
                             60000);
    path = logs + QLatin1Char('/') + logFiles(logs).first();
    program.kill();
    QVERIFY(program.waitForFinished(20000));

    const QByteArray text = readFile(path);
    QVERIFY(text.contains("Fermlink version " FERMLINK_VERSION));
    // The same lines reach standard error.
    const QByteArray errors = program.readAllStandardError();
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(errors.contains(line), line.constData());
    }
}

// The programs leave the handler in place to the end: what is logged after
// main() has returned (destructors of statics, threads not yet ended) still
// reaches the file.
void TestRunLog::linesLoggedWhileTheProcessEndsReachTheFile()
{
    DataHome home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kEndingChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(kChildWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QStringList files = logFiles(home.logs());
    QCOMPARE(files.size(), 1);
    const QByteArray text = readFile(home.logs() + QLatin1Char('/') + files.first());
    QVERIFY2(text.contains("runlog: log file"), text.constData());
    QVERIFY2(text.contains("logged while the process ends\n"), text.constData());
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet(kEndingChildMarker))
        return runUntilTheEnd(argc, argv);
    QCoreApplication app(argc, argv);
    TestRunLog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runlog.moc"
