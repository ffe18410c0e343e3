/*
 * Runs a child process on a pseudo-terminal and gathers what it writes there. start() opens both
 * ends, sets the window size and hands one end to the child; a socket notifier then calls
 * readAvailable() from the event loop, so output arrives only while events are processed or
 * finish() polls for it. finish() waits for the end and drains the rest, and screen() replays the
 * gathered bytes from the start at each call.
 */
#include "terminalrun.h"

#include "clifixture.h"

#include <QSocketNotifier>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// After the tool's end: how long the rest of its output may take to arrive.
constexpr int kDrainTimeoutMs = 5000;
constexpr int kReadChunkBytes = 16384;

// Runs in the child between fork and exec: only async-signal-safe calls.
void becomeTerminalSessionLeader(int terminal)
{
    // TIOCSCTTY works only for a session leader that has no controlling terminal yet, hence
    // setsid() first.
    if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) < 0) {
        const char message[] = "cannot take the pseudo-terminal as controlling terminal\n";
        [[maybe_unused]] const ssize_t written = ::write(terminal, message, sizeof(message) - 1);
        ::_exit(127);
    }
    // The copies made by dup2() do not carry close-on-exec, so they survive the exec, while the
    // descriptor they are made from closes itself there.
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(terminal, stream);
}

} // namespace

TerminalRun::TerminalRun(std::unique_ptr<QProcess> process, int columns)
    : m_process(std::move(process)), m_columns(columns)
{
}

TerminalRun::~TerminalRun()
{
    // Reached with a live tool when a test fails before finish(): the tool must not outlive its
    // test.
    if (running()) {
        m_process->kill();
        m_process->waitForFinished();
    }
    closeTerminal();
}

bool TerminalRun::start(QString* error)
{
    // O_NOCTTY keeps the test process from getting this terminal as its own controlling one;
    // O_CLOEXEC keeps this end out of the tool.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slaveName[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, slaveName, sizeof(slaveName)) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(qt_error_string(errno));
        // Whatever was opened so far stays in the members, and the destructor closes it.
        return false;
    }
    m_slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(m_columns);
    size.ws_row = kRows;
    // Non-blocking because readAvailable() reads until nothing is left; its last read would
    // otherwise hang the event loop.
    if (m_slave < 0 || ::ioctl(m_master, TIOCSWINSZ, &size) != 0 ||
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0) {
        *error = QStringLiteral("cannot set up the pseudo-terminal %1: %2")
                     .arg(QString::fromLocal8Bit(slaveName), qt_error_string(errno));
        return false;
    }
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminalRun::readAvailable);

    // The terminal takes the place of the three streams QProcess sets up.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    const int terminal = m_slave;
    m_process->setChildProcessModifier([terminal] { becomeTerminalSessionLeader(terminal); });
    m_process->start();
    const bool started = m_process->waitForStarted();
    // Only the tool holds the terminal's other end now: its end is the
    // terminal's end (reads of it fail then).
    ::close(m_slave);
    // Marks it closed, so that closeTerminal() does not close a number that may have gone to
    // another descriptor since.
    m_slave = -1;
    if (!started)
        *error = QStringLiteral("cannot start the tool: %1").arg(m_process->errorString());
    return started;
}

void TerminalRun::type(const QByteArray& keys)
{
    [[maybe_unused]] const ssize_t written =
        ::write(m_master, keys.constData(), size_t(keys.size()));
}

void TerminalRun::readAvailable()
{
    char buffer[kReadChunkBytes];
    for (;;) {
        const ssize_t got = ::read(m_master, buffer, sizeof(buffer));
        if (got > 0) {
            m_output.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Emptied for now; the notifier fires again when more arrives.
        if (got < 0 && errno == EAGAIN)
            return;
        // EIO: every holder of the other end has closed it.
        m_notifier->setEnabled(false);
        return;
    }
}

int TerminalRun::finish()
{
    // qWaitFor() processes events while it waits, so readAvailable() keeps emptying the terminal.
    // A plain waitForFinished() would not run the notifier.
    const bool ended = QTest::qWaitFor([this] { return !running(); }, CliFixture::kRunTimeoutMs);
    if (!ended) {
        m_process->kill();
        m_process->waitForFinished();
    }
    // What the tool wrote last may still be on its way through the terminal.
    pollfd master{m_master, POLLIN, 0};
    // Ends when readAvailable() meets the closed end and disables the notifier, or when one poll
    // sees nothing for the whole timeout. The limit applies to each wait, not to their sum.
    while (m_notifier && m_notifier->isEnabled() && ::poll(&master, 1, kDrainTimeoutMs) > 0)
        readAvailable();
    if (!ended || m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

TerminalScreen TerminalRun::screen() const
{
    TerminalScreen screen(m_columns, kRows);
    screen.play(m_output);
    return screen;
}

QString TerminalRun::describe() const
{
    const TerminalScreen shown = screen();
    QString text = QStringLiteral("--- screen (%1 columns)\n").arg(m_columns) +
                   shown.lines().join(QLatin1Char('\n'));
    if (!shown.error().isEmpty())
        text += QStringLiteral("\n--- the terminal model stopped: ") + shown.error();
    return text;
}

void TerminalRun::closeTerminal()
{
    // The notifier goes first: it must not watch a descriptor that is already closed.
    delete m_notifier;
    m_notifier = nullptr;
    for (int* fd : {&m_master, &m_slave}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
