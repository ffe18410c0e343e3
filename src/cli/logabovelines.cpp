/*
 * Reroutes the run log's console lines through a queued call to the application's thread, where a
 * weak pointer decides at delivery who prints them.
 */
#include "logabovelines.h"

#include "console.h"

#include "core/runlog.h"

#include <QCoreApplication>
#include <QMetaObject>

LogAboveLines::~LogAboveLines()
{
    release();
}

void LogAboveLines::hold(Show show)
{
    m_show = std::make_shared<Show>(std::move(show));
    // Weak, so a queued line does not keep the callback alive past release().
    const std::weak_ptr<Show> shown = m_show;
    RunLog::setConsoleSink([shown](const QString& line) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shown, line] {
                if (const auto show = shown.lock())
                    (*show)(line);
                else
                    Console::errLine(line);
            },
            Qt::QueuedConnection);
    });
}

void LogAboveLines::release()
{
    if (!m_show)
        return;
    RunLog::setConsoleSink({});
    m_show.reset();
}
