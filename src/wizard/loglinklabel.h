#pragma once

#include <QLabel>

// "Show log": this run's log file, its path selectable for copying and a link
// that opens its folder in the system's file manager. For the user who is
// asked for the log by support, or wants to know what went wrong.
class LogLinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LogLinkLabel(QWidget* parent = nullptr);

    // The text for the log as it is now (a run without a log file says so).
    static QString linkText();
};
