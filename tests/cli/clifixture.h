#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TerminalRun;

// Runs fermlink-cli as its users do, as a child process, in a working
// directory of its own (the tool reads "sets.ini" there). Its build links
// the simulated platform: the devices named here are plugged into its HID bus,
// port list and FTDI driver when it starts; serial devices of the test
// process are reached on their pseudo-terminals. What the simulated HID
// devices receive is logged to devicesLog().
class CliFixture
{
public:
    struct Run
    {
        int status = -1;
        QString out;
        QString err;
        bool finished = false; // false: it did not end in time and was killed
    };

    CliFixture();

    QString workDir() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Devices the next runs start with.
    void addHid(const QJsonObject& config) { m_hid.append(config); }
    // An analyzer running its application (the demo's "analyzer" model).
    static QJsonObject analyzer(const QString& serial, quint32 magic, int major, int minor);
    void addPort(const QString& name, const QString& serial, quint16 vid, quint16 pid,
                 bool lineSignals = false);
    void addFtdi(const QString& description, int comPort);
    void setSetting(const QString& key, const QString& value);
    // Environment of the next runs beyond the fixed one (a neutral locale).
    void setEnvironment(const QString& name, const QString& value) { m_environment[name] = value; }
    // The next runs in a Japanese locale, the translations found in the
    // system's data folders as an installed tool finds them; false when they
    // cannot be put there.
    bool speakJapanese();

    Run run(const QStringList& arguments, const QByteArray& input = QByteArray());
    // The environment the tool runs in, its devices written out: for a run
    // that another program starts (a shell's completion).
    QProcessEnvironment environment() const;
    // Started, not waited for: for a run that is interrupted. `program`: another
    // build of the tool than the one with the simulated platform (the shipped
    // one, with the simulated HID bus preloaded through setEnvironment()).
    std::unique_ptr<QProcess> start(const QStringList& arguments,
                                    const QString& program = QString());
    static Run wait(QProcess& process);
    // Started in a terminal window `columns` wide (see TerminalRun); null,
    // with the reason in `error`, when no terminal can be opened here.
    std::unique_ptr<TerminalRun> startOnTerminal(const QStringList& arguments, int columns,
                                                 QString* error);

    QString devicesLog() const;
    // The tool's own log files (one per run, oldest first).
    QStringList runLogs() const;
    // The demo models' line for a finished image: "N bytes, CRC-32 0x...".
    static QString imageWritten(const QByteArray& payload);

    // Images to write: tests/common/testimages.h.
    QString writeFile(const QString& name, const QByteArray& bytes) const;
    // A bundle folder `name` holding `image` as the image of `model` (the
    // service's model value) at `version`, as fetch writes it; its path, or
    // empty when it could not be written.
    QString writeBundle(const QString& name, const QString& model, const QString& version,
                        const QByteArray& image) const;

    // Generous: the tool waits on devices and the machine is shared.
    static constexpr int kRunTimeoutMs = 120000;
    // How long the tool gives a unit to come back after its last start.
    static constexpr int kRestartWaitSeconds = 4;

private:
    void writeConfig() const;
    void prepare(QProcess& process, const QStringList& arguments,
                 const QString& program = QString()) const;

    QTemporaryDir m_dir;
    QJsonArray m_hid;
    QJsonArray m_ports;
    QJsonArray m_ftdi;
    QHash<QString, QString> m_environment;
};
