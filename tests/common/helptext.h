#pragma once

// Reading a program's --help text: the lines under a heading, the options it
// documents, the commands the tool's help lists. The tests that compare what
// users are shown elsewhere (manual pages, shell completion) with the help
// read it through these, so they agree on what the help says.

#include <QSet>
#include <QString>
#include <QStringList>

namespace HelpText {

// The lines after a "Heading:" line of a help text, to the next blank line.
inline QStringList section(const QString& text, const QString& heading)
{
    QStringList lines;
    bool inside = false;
    for (const QString& line : text.split('\n')) {
        if (line == heading) {
            inside = true;
            continue;
        }
        if (inside && line.trimmed().isEmpty())
            break;
        if (inside)
            lines << line;
    }
    return lines;
}

// "-j, --jobs <n>   text" (help) or "-j, --jobs n" (manual page) as
// "-j, --jobs <n>".
inline QString optionSignature(const QString& line)
{
    const QString names = line.trimmed().section(QStringLiteral("  "), 0, 0);
    QStringList options;
    QString value;
    for (QString word : names.split(' ', Qt::SkipEmptyParts)) {
        if (word.endsWith(','))
            word.chop(1);
        if (word.startsWith('-'))
            options << word;
        else
            value = word.remove('<').remove('>');
    }
    return options.join(QStringLiteral(", ")) +
           (value.isEmpty() ? QString() : QStringLiteral(" <%1>").arg(value));
}

// The signatures of the options under "Options:".
inline QSet<QString> options(const QString& help)
{
    QSet<QString> signatures;
    for (const QString& line : section(help, QStringLiteral("Options:"))) {
        if (line.trimmed().startsWith('-'))
            signatures << optionSignature(line);
    }
    return signatures;
}

// "--jobs" of "-j, --jobs <n>"; empty for an option without a long name.
inline QString longName(const QString& signature)
{
    for (const QString& part : signature.split(QStringLiteral(", "))) {
        const QString name = part.section(' ', 0, 0);
        if (name.startsWith(QLatin1String("--")))
            return name;
    }
    return QString();
}

// The commands under "Commands:": "  update --all (..." names one;
// continuation lines are indented further.
inline QSet<QString> commands(const QString& help)
{
    QSet<QString> names;
    for (const QString& line : section(help, QStringLiteral("Commands:"))) {
        if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   ")))
            names << line.trimmed().section(' ', 0, 0);
    }
    return names;
}

} // namespace HelpText
