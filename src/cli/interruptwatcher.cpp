#include "interruptwatcher.h"

#include <QMetaObject>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Set for the station's way of stopping (InterruptWatcher::reportEveryStop()).
std::atomic<bool> g_everyStop{false};

#ifdef Q_OS_WIN

// The console runs its control handler on a thread of its own; the handler
// only queues a call to the watcher, which lives on the main thread.
std::atomic<InterruptWatcher*> g_watcher{nullptr};
std::atomic<bool> g_seen{false};

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // After the first Ctrl-C the system's default is back: the second one ends
    // the process at once.
    if (g_seen.exchange(true) && !g_everyStop)
        return FALSE;
    if (InterruptWatcher* watcher = g_watcher.load())
        QMetaObject::invokeMethod(watcher, "onInterruptRequested", Qt::QueuedConnection);
    return TRUE;
}

#else

int g_pipe[2] = {-1, -1};

void onSigint(int signal)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; a full pipe already holds
    // an interrupt.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    if (!g_everyStop)
        std::signal(signal, SIG_DFL);
}

#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent)
{
    g_everyStop = false;
#ifdef Q_OS_WIN
    g_seen = false;
    g_watcher = this;
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    if (g_pipe[0] < 0) {
        if (::pipe(g_pipe) != 0)
            return;
        for (const int fd : g_pipe)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof(bytes)) > 0) {
        }
        onInterruptRequested();
    });
    std::signal(SIGINT, onSigint);
#endif
}

void InterruptWatcher::reportEveryStop()
{
    m_everyStop = true;
    g_everyStop = true;
#ifndef Q_OS_WIN
    std::signal(SIGTERM, onSigint);
    std::signal(SIGHUP, onSigint);
#endif
}

InterruptWatcher::~InterruptWatcher()
{
#ifdef Q_OS_WIN
    ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
    g_watcher = nullptr;
#else
    std::signal(SIGINT, SIG_DFL);
    if (m_everyStop) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
#endif
}

void InterruptWatcher::onInterruptRequested()
{
    if (m_interrupted && !m_everyStop)
        return;
    m_interrupted = true;
    ++m_requests;
    emit interrupt();
}
