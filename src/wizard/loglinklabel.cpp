/*
 * Turns the run log's path and folder into rich text once, at construction; a later change shows
 * only when linkText() is set again.
 */
#include "loglinklabel.h"

#include "core/runlog.h"

#include <QUrl>

LogLinkLabel::LogLinkLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("m_logLink"));
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    // Links open, and the path can be selected and copied.
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setOpenExternalLinks(true);
    setText(linkText());
}

QString LogLinkLabel::linkText()
{
    const QString path = RunLog::filePath();
    if (path.isEmpty())
        return tr("This run's log is written to standard error only.");
    const QString folderUrl = QUrl::fromLocalFile(RunLog::folder()).toString(QUrl::FullyEncoded);
    // One arg() call fills both places, so a "%2" inside the path stays literal; escaping keeps
    // "&" or "<" from being read as markup.
    return tr("Log of this run: %1 (<a href=\"%2\">Show log</a>)")
        .arg(path.toHtmlEscaped(), folderUrl.toHtmlEscaped());
}
