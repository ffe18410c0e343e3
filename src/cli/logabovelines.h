#pragma once

#include <QString>

#include <functional>
#include <memory>

// A block of lines redrawn in place owns the console's last lines: a line the
// run log writes on standard error meanwhile lands inside the block, and the
// next redraw goes up too few lines and leaves part of the block behind.
// While held, the log's console lines are handed to `show` instead (the view
// writes them above its block), on the thread that holds this and in turn
// with its drawing, from whichever thread logged them. Released (or gone),
// the console is the log's again; a line still on its way goes to standard
// error.
class LogAboveLines
{
public:
    using Show = std::function<void(const QString& line)>;

    LogAboveLines() = default;
    ~LogAboveLines();
    LogAboveLines(const LogAboveLines&) = delete;
    LogAboveLines& operator=(const LogAboveLines&) = delete;

    void hold(Show show);
    void release();
    bool held() const { return bool(m_show); }

private:
    std::shared_ptr<Show> m_show;
};
