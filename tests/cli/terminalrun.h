#pragma once

#include "terminalscreen.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

class QSocketNotifier;

// The tool run in a terminal window: its standard input, output and error
// are one pseudo-terminal whose window has a given size, and it is the
// leader of a session whose controlling terminal that is, so that Ctrl-C
// typed there reaches it as SIGINT through the terminal's line discipline.
// What it writes is read as it comes, from the event loop (the tests wait
// with QTRY_... or QTest::qWaitFor): a tool blocked on a full terminal would
// never end.
class TerminalRun : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRows = 40;

    // `process`: the tool's program, arguments, folder and environment set.
    TerminalRun(std::unique_ptr<QProcess> process, int columns);
    ~TerminalRun() override;

    // Opens the terminal and starts the tool on it; false with the reason.
    bool start(QString* error);

    // Keystrokes as the terminal gets them ("\x03" is Ctrl-C).
    void type(const QByteArray& keys);
    bool running() const { return m_process->state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process->processId(); }

    // Waits for the tool's end (killing it after CliFixture::kRunTimeoutMs)
    // and reads the rest of what it wrote; its exit status, -1 when it did
    // not end by itself.
    int finish();

    // Everything the tool wrote so far, as the terminal got it.
    QByteArray output() const { return m_output; }
    // That output played onto a window of the run's size.
    TerminalScreen screen() const;
    // The screen's lines, or the model's complaint as the only line: for
    // the failure messages of the tests.
    QString describe() const;

private:
    void readAvailable();
    void closeTerminal();

    std::unique_ptr<QProcess> m_process;
    int m_columns;
    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_output;
};
