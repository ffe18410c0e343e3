#include "confirmation.h"

#include "console.h"
#include "interruptwatcher.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace {
constexpr int kStandardInput = 0;
} // namespace

bool Confirmation::ask(const QString& question, InterruptWatcher& interrupt,
                       const std::function<void()>& keepAlive)
{
    Console::out(question);
    if (interrupt.interrupted())
        return false;

    bool yes = false;
    QEventLoop loop;
    QSocketNotifier input(kStandardInput, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        input.setEnabled(false);
        const QString answer = Console::readLine().toLower();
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
