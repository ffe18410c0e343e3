/*
 * Reads the text of a udev rules file and returns the problems it finds as strings. logicalLines
 * first turns the text into numbered rules; problems then takes each rule apart pair by pair and
 * looks up every key in the table that keys returns. Labels and jumps are gathered on the way and
 * compared after the last rule, so a GOTO may stand before its LABEL. Nothing is kept between
 * calls except constant tables and expressions built on first use.
 */
#pragma once

// A syntax check of udev rules files for systems whose udevadm has no
// "verify" command. It knows the keys udev has, which of them match and
// which assign, the operators each allows, the quoting of values, the commas
// between keys, GOTO targets, and that sysfs shows USB ids in lower-case hex.

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace UdevRuleCheck {

// MatchOnly allows == and !=, AssignOnly the other four operators, and MatchOrAssign puts no limit
// on the operator.
enum KeyUse { MatchOnly, AssignOnly, MatchOrAssign };
// NeedsAttribute refuses empty braces as well as missing ones, and NoAttribute refuses braces even
// when they are empty.
enum Attribute { NoAttribute, NeedsAttribute, MayHaveAttribute };

// The table fills this by position, so the order of the two fields matters.
struct KeyRule
{
    KeyUse use;
    Attribute attribute;
};

inline const QHash<QString, KeyRule>& keys()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. A key without an entry here is reported as unknown.
    static const QHash<QString, KeyRule> table = {
        {"ACTION", {MatchOnly, NoAttribute}},      {"DEVPATH", {MatchOnly, NoAttribute}},
        {"KERNEL", {MatchOnly, NoAttribute}},      {"KERNELS", {MatchOnly, NoAttribute}},
        {"SUBSYSTEM", {MatchOnly, NoAttribute}},   {"SUBSYSTEMS", {MatchOnly, NoAttribute}},
        {"DRIVER", {MatchOnly, NoAttribute}},      {"DRIVERS", {MatchOnly, NoAttribute}},
        {"ATTRS", {MatchOnly, NeedsAttribute}},    {"TAGS", {MatchOnly, NoAttribute}},
        {"TEST", {MatchOnly, MayHaveAttribute}},   {"PROGRAM", {MatchOnly, NoAttribute}},
        {"RESULT", {MatchOnly, NoAttribute}},      {"CONST", {MatchOnly, NeedsAttribute}},
        {"NAME", {MatchOrAssign, NoAttribute}},    {"SYMLINK", {MatchOrAssign, NoAttribute}},
        {"TAG", {MatchOrAssign, NoAttribute}},     {"ENV", {MatchOrAssign, NeedsAttribute}},
        {"ATTR", {MatchOrAssign, NeedsAttribute}}, {"SYSCTL", {MatchOrAssign, NeedsAttribute}},
        {"OWNER", {AssignOnly, NoAttribute}},      {"GROUP", {AssignOnly, NoAttribute}},
        {"MODE", {AssignOnly, NoAttribute}},       {"SECLABEL", {AssignOnly, NeedsAttribute}},
        {"RUN", {AssignOnly, MayHaveAttribute}},   {"LABEL", {AssignOnly, NoAttribute}},
        {"GOTO", {AssignOnly, NoAttribute}},       {"IMPORT", {AssignOnly, NeedsAttribute}},
        {"OPTIONS", {AssignOnly, NoAttribute}},
    };
    return table;
}

// Joins continued lines; returns (line number, text) of each rule.
inline QList<QPair<int, QString>> logicalLines(const QString& text)
{
    QList<QPair<int, QString>> lines;
    QString pending;
    int start = 0;
    const QStringList physical = text.split(QLatin1Char('\n'));
    for (int i = 0; i < physical.size(); ++i) {
        QString line = physical.at(i);
        if (pending.isEmpty())
            start = i + 1;
        // The backslash must be the very last character; with a space after it the line is not
        // continued.
        if (line.endsWith(QLatin1Char('\\'))) {
            pending += line.chopped(1);
            continue;
        }
        pending += line;
        // The pair expression is anchored at the key, so indentation has to go before the rule is
        // matched.
        const QString rule = pending.trimmed();
        pending.clear();
        // Tested after joining, so a comment continued with a backslash is skipped as a whole.
        if (!rule.isEmpty() && !rule.startsWith(QLatin1Char('#')))
            lines.append({start, rule});
    }
    return lines;
}

// Every problem found, as "line N: what"; empty for a sound file.
inline QStringList problems(const QString& text)
{
    // KEY{attribute} operator "value", the value in double quotes with
    // backslash escapes.
    static const QRegularExpression pair(QStringLiteral(
        "^([A-Z_]+)(?:\\{([^}]*)\\})?\\s*(==|!=|\\+=|-=|:=|=)\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*"));
    static const QRegularExpression usbId(QStringLiteral("^id(Vendor|Product)$"));
    // Glob characters are allowed beside the digits: "0403" and "04*" pass, "046D" and an empty
    // value do not.
    static const QRegularExpression lowerHexOrGlob(QStringLiteral("^[0-9a-f*?\\[\\]-]+$"));

    QStringList found;
    QSet<QString> labels;
    QList<QPair<int, QString>> gotos;
    for (const auto& [lineNumber, rule] : logicalLines(text)) {
        // The number is copied into n because a structured binding cannot be captured by name
        // before C++20.
        const auto problem = [&, n = lineNumber](const QString& what) {
            found << QStringLiteral("line %1: %2").arg(n).arg(what);
        };
        QString rest = rule;
        bool expectMore = true;
        // Each turn removes one pair from the front of rest. Text that cannot be read ends the
        // rule, as there is no known place to go on from.
        while (expectMore) {
            const QRegularExpressionMatch m = pair.match(rest);
            if (!m.hasMatch()) {
                problem(QStringLiteral("cannot read \"%1\"").arg(rest));
                break;
            }
            const QString key = m.captured(1);
            const QString attribute = m.captured(2);
            // The captured text is empty both for KEY and for KEY{}; only the start position, -1
            // for a group that took no part, tells them apart.
            const bool hasAttribute = m.capturedStart(2) >= 0;
            const QString op = m.captured(3);
            const QString value = m.captured(4);
            const bool isMatch = op == QLatin1String("==") || op == QLatin1String("!=");

            // An unknown key does not end the rule, so the pairs after it are still checked.
            if (!keys().contains(key)) {
                problem(QStringLiteral("unknown key %1").arg(key));
            } else {
                const KeyRule keyRule = keys().value(key);
                if (keyRule.use == MatchOnly && !isMatch)
                    problem(QStringLiteral("%1 only matches, \"%2\" assigns").arg(key, op));
                if (keyRule.use == AssignOnly && isMatch)
                    problem(QStringLiteral("%1 only assigns, \"%2\" matches").arg(key, op));
                if (keyRule.attribute == NeedsAttribute && attribute.isEmpty())
                    problem(QStringLiteral("%1 needs {attribute}").arg(key));
                if (keyRule.attribute == NoAttribute && hasAttribute)
                    problem(QStringLiteral("%1 takes no {attribute}").arg(key));
            }
            // Applies to these two attributes only; other attributes may hold upper-case text.
            if ((key == QLatin1String("ATTR") || key == QLatin1String("ATTRS")) &&
                usbId.match(attribute).hasMatch() && !lowerHexOrGlob.match(value).hasMatch())
                problem(QStringLiteral("sysfs shows %1 in lower-case hex, not \"%2\"")
                            .arg(attribute, value));
            if (key == QLatin1String("LABEL"))
                labels.insert(value);
            if (key == QLatin1String("GOTO"))
                gotos.append({lineNumber, value});

            // The match starts at the beginning of rest and includes trailing spaces, so what
            // follows is a comma, nothing, or a mistake. From SUBSYSTEM=="usb", MODE="0660" this
            // leaves the comma and the MODE pair.
            rest = rest.mid(m.capturedLength());
            if (rest.isEmpty()) {
                expectMore = false;
            } else if (rest.startsWith(QLatin1Char(','))) {
                rest = rest.mid(1).trimmed();
                if (rest.isEmpty()) {
                    problem(QStringLiteral("comma at the end of the rule"));
                    expectMore = false;
                }
            } else {
                // For KERNEL=="hidraw*" MODE="0660" this names the MODE pair, which is then not
                // checked itself.
                problem(QStringLiteral("missing comma before \"%1\"").arg(rest));
                expectMore = false;
            }
        }
    }
    // Runs once all labels are known. These problems therefore come after the others in the list,
    // not in line order.
    for (const auto& [lineNumber, target] : gotos) {
        if (!labels.contains(target))
            found << QStringLiteral("line %1: GOTO to a missing LABEL \"%2\"")
                         .arg(lineNumber)
                         .arg(target);
    }
    return found;
}

} // namespace UdevRuleCheck
