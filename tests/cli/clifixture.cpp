/*
 * Sets up a world of its own for runs of the command-line tool and collects what they leave
 * behind. Device descriptions gather in three JSON arrays and reach the tool through devices.json,
 * which environment() writes each time it is called, so a device has to be added before the run
 * that should see it. The three ways to start a run share prepare() and differ in how the process
 * is then fed, waited for or wired to a terminal. Settings, logs, locks and bundles lie in one
 * temporary folder that goes away with the fixture.
 */
#include "clifixture.h"

#include "terminalrun.h"

#include "core/bundlemanifest.h"

#include "demolog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSettings>

namespace {
// Nothing listens here: a version query fails at once and nothing leaves
// this machine.
const char kClosedService[] = "http://127.0.0.1:9/";
// A rebooting HID device is back this soon.
constexpr int kRebootDelayMs = 100;
} // namespace

CliFixture::CliFixture()
{
    setSetting("server", QString::fromLatin1(kClosedService));
    // A simulated unit is back a tenth of a second after its start; one that
    // is not within a few seconds never will be.
    setSetting("devices/restartWaitSeconds", QString::number(kRestartWaitSeconds));
}

QJsonObject CliFixture::analyzer(const QString& serial, quint32 magic, int major, int minor)
{
    // The magic goes out as hexadecimal text. The sn is the number in the last five digits of the
    // serial: "155012345" gives 12345, and leading zeros are lost, so an ending of "00077" gives
    // 77.
    return QJsonObject{{"model", "analyzer"},
                       {"serial", serial},
                       {"magic", QStringLiteral("0x%1").arg(magic, 0, 16)},
                       {"major", major},
                       {"minor", minor},
                       {"sn", serial.right(5).toInt()},
                       {"rev", 3},
                       {"rebootDelayMs", kRebootDelayMs}};
}

void CliFixture::addPort(const QString& name, const QString& serial, quint16 vid, quint16 pid,
                         bool lineSignals)
{
    m_ports.append(QJsonObject{{"name", name},
                               {"serial", serial},
                               {"vid", int(vid)},
                               {"pid", int(pid)},
                               {"lineSignals", lineSignals}});
}

void CliFixture::addFtdi(const QString& description, int comPort)
{
    m_ftdi.append(QJsonObject{{"description", description}, {"comPort", comPort}});
}

bool CliFixture::speakJapanese()
{
    const QString dataDir = path(QStringLiteral("data"));
    const QString translations = dataDir + QStringLiteral("/fermlink/translations");
    // QFile::copy() does not replace an existing file, so a second call on one fixture returns
    // false. The folder set below is the parent: "fermlink/translations" is looked up beneath it.
    if (!QDir().mkpath(translations) || !QFile::copy(QStringLiteral(FERMLINK_APP_DIR "/lang_jp.qm"),
                                                     translations + QStringLiteral("/lang_jp.qm")))
        return false;
    setEnvironment(QStringLiteral("XDG_DATA_DIRS"), dataDir);
    setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("ja_JP.UTF-8"));
    return true;
}

void CliFixture::setSetting(const QString& key, const QString& value)
{
    // The object lives for this call only. Its destructor writes the file, so the value is on disk
    // before a run can start.
    QSettings settings(path("sets.ini"), QSettings::IniFormat);
    settings.setValue(key, value);
}

void CliFixture::writeConfig() const
{
    // Opening truncates the file, so it mirrors the arrays as they stand now. Nothing takes a
    // device out again: a second run of the same fixture meets the same ones.
    QFile file(path("devices.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{"hid", m_hid}, {"ports", m_ports}, {"ftdi", m_ftdi}})
                       .toJson());
}

QProcessEnvironment CliFixture::environment() const
{
    // Written here and not by the add methods, so a caller that takes only the environment gets
    // its devices too.
    writeConfig();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FERMLINK_SIM_CONFIG", path("devices.json"));
    environment.insert("FERMLINK_DEMO_LOG", path("devices.log"));
    // The tool's log files go into the test's folder, not the user's.
    environment.insert("XDG_DATA_HOME", path("data"));
    // The units' locks of the runs of one test case, apart from other tests'.
    QDir().mkpath(path("runtime"));
    environment.insert("XDG_RUNTIME_DIR", path("runtime"));
    // The texts the tests look for are the English ones, whatever the locale
    // of whoever runs the suite.
    environment.insert("LC_ALL", "C.UTF-8");
    // Applied last so that a test's values win over the fixed ones: speakJapanese() relies on this
    // to replace LC_ALL.
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

void CliFixture::prepare(QProcess& process, const QStringList& arguments,
                         const QString& program) const
{
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(workDir());
    process.setProgram(program.isEmpty() ? QString::fromLatin1(FERMLINK_CLI_PATH) : program);
    process.setArguments(arguments);
}

CliFixture::Run CliFixture::run(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    prepare(process, arguments);
    process.start();
    // A process that did not start gives the defaults of Run: status -1, no output, finished
    // false.
    if (!process.waitForStarted())
        return Run{};
    process.write(input);
    // Gives the tool an end of input after the bytes above. Without it a tool that keeps reading
    // its input would sit there until the timeout.
    process.closeWriteChannel();
    return wait(process);
}

std::unique_ptr<QProcess> CliFixture::start(const QStringList& arguments, const QString& program)
{
    auto process = std::make_unique<QProcess>();
    prepare(*process, arguments, program);
    process->start();
    // Waited for so that the process id is there for a caller that sends a signal next.
    process->waitForStarted();
    return process;
}

std::unique_ptr<TerminalRun> CliFixture::startOnTerminal(const QStringList& arguments, int columns,
                                                         QString* error)
{
    auto process = std::make_unique<QProcess>();
    prepare(*process, arguments);
    auto run = std::make_unique<TerminalRun>(std::move(process), columns);
    // On failure the run is destroyed here, which closes the descriptors it had opened.
    if (!run->start(error))
        return nullptr;
    return run;
}

CliFixture::Run CliFixture::wait(QProcess& process)
{
    Run run;
    run.finished = process.waitForFinished(kRunTimeoutMs);
    // The second wait lets the killed process end before its state is read. A kill counts as a
    // crash, so the status below becomes -1.
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Only what the caller has not read already: output taken from the process earlier is not in
    // here again.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList CliFixture::runLogs() const
{
    QDir folder(path("data/Korvelant/fermlink-cli/logs"));
    QStringList logs;
    // The order is that of the file names, so "oldest first" holds as long as the names sort by
    // time.
    for (const QString& name : folder.entryList({"*.log"}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            logs << QString::fromUtf8(file.readAll());
    }
    return logs;
}

QString CliFixture::devicesLog() const
{
    QFile file(path("devices.log"));
    // A log that does not exist reads as empty, which tests take as "no device was touched".
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString CliFixture::imageWritten(const QByteArray& payload)
{
    return DemoLog::describe(payload);
}

QString CliFixture::writeBundle(const QString& name, const QString& model, const QString& version,
                                const QByteArray& image) const
{
    const QString dir = path(name);
    QList<BundleManifest::Change> changes;
    QString error;
    const BundleManifest::Image entry{
        BundleManifest::describe(model, version, image, "http://127.0.0.1/files/image.bin",
                                 QDateTime::currentDateTimeUtc(), "test"),
        image};
    if (!BundleManifest::store(dir, {entry}, &changes, &error)) {
        qWarning().noquote() << "Cannot write the bundle:" << error;
        return QString();
    }
    return dir;
}

QString CliFixture::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(path(name));
    // A short write counts as a failure just as a failed open does, so a test never goes on with
    // half an image.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}
