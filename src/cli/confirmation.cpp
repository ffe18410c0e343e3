#include "confirmation.h"

#include "console.h"
#include "interruptwatcher.h"

#include <QEventLoop>
#include <QTimer>

#ifdef Q_OS_WIN
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <windows.h>
#else
#include <QSocketNotifier>
#endif

namespace {

#ifdef Q_OS_WIN

// How often the loop looks whether the reading thread has an answer.
constexpr int kAnswerPollMs = 50;

// Windows offers nothing an event loop can watch for a line on standard
// input (its notifiers take sockets only), so a thread of its own reads the
// line while the loop keeps the devices awake. A read still waiting when the
// question ends by Ctrl-C is left to the end of the process; the thread owns
// its share of the state and touches nothing else.
struct PendingLine
{
    std::atomic<bool> ready{false};
    QString text;
};

// Straight from the handle, not through the C library's stdin: a read still
// blocked at exit must not hold a lock that the library's exit takes.
QString readLineFromStandardInput()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char byte = 0;
    DWORD count = 0;
    while (::ReadFile(input, &byte, 1, &count, nullptr) && count == 1 && byte != '\n')
        line.push_back(byte);
    return QString::fromStdString(line).trimmed();
}

void waitForLine(QEventLoop& loop, const std::function<void(const QString&)>& onLine)
{
    auto pending = std::make_shared<PendingLine>();
    std::thread([pending] {
        pending->text = readLineFromStandardInput();
        pending->ready.store(true, std::memory_order_release);
    }).detach();
    auto* poll = new QTimer(&loop);
    QObject::connect(poll, &QTimer::timeout, &loop, [pending, poll, onLine] {
        if (!pending->ready.load(std::memory_order_acquire))
            return;
        poll->stop();
        onLine(pending->text);
    });
    poll->start(kAnswerPollMs);
}

#else

constexpr int kStandardInput = 0;

void waitForLine(QEventLoop& loop, const std::function<void(const QString&)>& onLine)
{
    auto* input = new QSocketNotifier(kStandardInput, QSocketNotifier::Read, &loop);
    QObject::connect(input, &QSocketNotifier::activated, &loop, [input, onLine] {
        input->setEnabled(false);
        onLine(Console::readLine());
    });
}

#endif

} // namespace

bool Confirmation::ask(const QString& question, InterruptWatcher& interrupt,
                       const std::function<void()>& keepAlive)
{
    Console::out(question);
    if (interrupt.interrupted())
        return false;

    bool yes = false;
    QEventLoop loop;
    waitForLine(loop, [&](const QString& line) {
        const QString answer = line.toLower();
        // A terminal echoes the answer and its line end; piped input does not.
        if (!Console::inIsTerminal())
            Console::outLine(QString());
        yes = answer == QLatin1String("y") || answer == QLatin1String("yes");
        loop.quit();
    });
    QTimer keepAliveTimer;
    QObject::connect(&keepAliveTimer, &QTimer::timeout, &loop, [&] { keepAlive(); });
    keepAliveTimer.start(kKeepAliveIntervalMs);
    QObject::connect(&interrupt, &InterruptWatcher::interrupt, &loop, [&] {
        Console::outLine(QString());
        loop.quit();
    });
    loop.exec();
    return yes;
}
