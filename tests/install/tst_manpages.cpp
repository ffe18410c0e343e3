// The manual pages as man shows them: they render without a warning, and
// what they list agrees with the programs. The options (with their value
// names), commands and exit statuses a page lists are the ones --help
// documents, and each option listed is one the program accepts.

#include "helptext.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Output
{
    int status = -1;
    QString out;
    QString err;
};

Output run(const QString& program, const QStringList& arguments,
           const QMap<QString, QString>& environment = {})
{
    // The programs' log files go here, not into the user's data folder.
    static const QTemporaryDir dataHome;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome.path());
    // English texts, whatever the locale of whoever runs the suite.
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Output output;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return output;
    output.status = process.exitCode();
    output.out = QString::fromUtf8(process.readAllStandardOutput());
    output.err = QString::fromUtf8(process.readAllStandardError());
    return output;
}

// The page as man prints it into a pipe: plain text, 80 columns.
QString rendered(const QString& page)
{
    return run("man", {"-l", page}, {{"MANWIDTH", "80"}}).out;
}

// The lines of a section of a rendered page (its heading at the margin).
QStringList pageSection(const QString& text, const QString& heading)
{
    QStringList lines;
    bool inside = false;
    for (const QString& line : text.split('\n')) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            inside = line == heading;
            continue;
        }
        if (inside)
            lines << line;
    }
    return lines;
}

// The items of a page section: a line at the margin of the section's text
// (seven blanks) whose description follows indented further. Paragraphs of
// the section are at the margin throughout.
QStringList pageItems(const QStringList& section)
{
    static const QRegularExpression item(QStringLiteral("^ {7}(\\S.*)$"));
    static const QRegularExpression description(QStringLiteral("^ {8,}\\S"));
    QStringList items;
    for (int i = 0; i + 1 < section.size(); ++i) {
        const QRegularExpressionMatch match = item.match(section.at(i));
        if (match.hasMatch() && description.match(section.at(i + 1)).hasMatch())
            items << match.captured(1).trimmed();
    }
    return items;
}

QSet<QString> pageOptions(const QString& page)
{
    QSet<QString> options;
    for (const QString& item : pageItems(pageSection(page, "OPTIONS")))
        options << HelpText::optionSignature(item);
    return options;
}

// The first word of each item: the commands, or the exit statuses.
QSet<QString> firstWords(const QStringList& items)
{
    QSet<QString> words;
    for (const QString& item : items)
        words << item.section(' ', 0, 0);
    return words;
}

QString sorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list.join(QStringLiteral(" | "));
}

} // namespace

class TestManPages : public QObject
{
    Q_OBJECT
private slots:
    void renderWithoutWarnings_data();
    void renderWithoutWarnings();
    void optionsAsInHelp_data();
    void optionsAsInHelp();
    void optionsAccepted_data();
    void optionsAccepted();
    void toolCommandsAsInHelp();
    void toolExitStatusesAsInHelp();
    void wizardExitStatuses();
    void nameTheJapaneseTexts_data();
    void nameTheJapaneseTexts();

private:
    void addPages();
};

void TestManPages::addPages()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("program");
    QTest::newRow("fermlink") << FERMLINK_MAN_DIR "/fermlink.1.gz" << FERMLINK_WIZARD;
    QTest::newRow("fermlink-cli") << FERMLINK_MAN_DIR "/fermlink-cli.1.gz" << FERMLINK_CLI;
}

void TestManPages::renderWithoutWarnings_data()
{
    addPages();
}

void TestManPages::renderWithoutWarnings()
{
    QFETCH(QString, page);
    // Warnings go to standard error, the page itself is thrown away.
    const Output output =
        run("sh", {"-c", "man --warnings -l \"$0\" 2>&1 >/dev/null", page}, {{"MANWIDTH", "80"}});
    QCOMPARE(output.status, 0);
    QVERIFY2(output.out.isEmpty(), qPrintable(output.out));
    QVERIFY2(rendered(page).contains("NAME"), qPrintable(page));
}

void TestManPages::optionsAsInHelp_data()
{
    addPages();
}

void TestManPages::optionsAsInHelp()
{
    QFETCH(QString, page);
    QFETCH(QString, program);
    const Output help = run(program, {"--help"});
    QCOMPARE(help.status, 0);
    const QSet<QString> inHelp = HelpText::options(help.out);
    QVERIFY2(!inHelp.isEmpty(), qPrintable(help.out));
    const QSet<QString> onPage = pageOptions(rendered(page));
    QVERIFY2(onPage == inHelp, qPrintable("page: " + sorted(onPage) + "\nhelp: " + sorted(inHelp)));
}

void TestManPages::optionsAccepted_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("takesValue");
    const struct
    {
        const char* page;
        const char* program;
    } pages[] = {{FERMLINK_MAN_DIR "/fermlink.1.gz", FERMLINK_WIZARD},
                 {FERMLINK_MAN_DIR "/fermlink-cli.1.gz", FERMLINK_CLI}};
    for (const auto& entry : pages) {
        for (const QString& signature : pageOptions(rendered(entry.page))) {
            const bool takesValue = signature.contains('<');
            for (const QString& name :
                 signature.section(' ', 0, takesValue ? -2 : -1).split(QStringLiteral(", ")))
                QTest::addRow("%s %s", entry.program, qPrintable(name))
                    << entry.program << name << takesValue;
        }
    }
    // The check itself: an option no page lists is refused.
    QTest::newRow("made-up option of fermlink") << FERMLINK_WIZARD << "--frobnicate" << false;
    QTest::newRow("made-up option of fermlink-cli") << FERMLINK_CLI << "--frobnicate" << false;
}

// Each option given before --help: the parser takes it and the help ends the
// run with status 0; an option it does not know is an error.
void TestManPages::optionsAccepted()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(bool, takesValue);
    QStringList arguments{option};
    if (takesValue)
        arguments << "value";
    arguments << "--help";
    const Output output = run(program, arguments);
    const bool listed = option != QLatin1String("--frobnicate");
    QVERIFY2((output.status == 0) == listed,
             qPrintable(QString::number(output.status) + "\n" + output.err));
}

void TestManPages::toolCommandsAsInHelp()
{
    const Output help = run(FERMLINK_CLI, {"--help"});
    QCOMPARE(help.status, 0);
    const QSet<QString> inHelp = HelpText::commands(help.out);
    const QSet<QString> onPage = firstWords(
        pageItems(pageSection(rendered(FERMLINK_MAN_DIR "/fermlink-cli.1.gz"), "COMMANDS")));
    QVERIFY2(!inHelp.isEmpty(), qPrintable(help.out));
    QVERIFY2(onPage == inHelp, qPrintable("page: " + sorted(onPage) + "\nhelp: " + sorted(inHelp)));
}

void TestManPages::toolExitStatusesAsInHelp()
{
    const Output help = run(FERMLINK_CLI, {"--help"});
    QCOMPARE(help.status, 0);
    QSet<QString> inHelp;
    for (const QString& line : HelpText::section(help.out, "Exit status:")) {
        const QString first = line.trimmed().section(' ', 0, 0);
        bool number = false;
        first.toInt(&number);
        if (number)
            inHelp << first;
    }
    const QSet<QString> onPage = firstWords(
        pageItems(pageSection(rendered(FERMLINK_MAN_DIR "/fermlink-cli.1.gz"), "EXIT STATUS")));
    QVERIFY2(!inHelp.isEmpty(), qPrintable(help.out));
    QVERIFY2(onPage == inHelp, qPrintable("page: " + sorted(onPage) + "\nhelp: " + sorted(inHelp)));
}

// The wizard's --help names no exit status: the page's are the ones the
// program ends with, for help and for an unknown option.
void TestManPages::wizardExitStatuses()
{
    const QSet<QString> onPage = firstWords(
        pageItems(pageSection(rendered(FERMLINK_MAN_DIR "/fermlink.1.gz"), "EXIT STATUS")));
    const Output help = run(FERMLINK_WIZARD, {"--help"});
    const Output unknown = run(FERMLINK_WIZARD, {"--frobnicate"});
    const QSet<QString> seen{QString::number(help.status), QString::number(unknown.status)};
    QVERIFY2(onPage == seen, qPrintable("page: " + sorted(onPage) + "\nseen: " + sorted(seen)));
}

void TestManPages::nameTheJapaneseTexts_data()
{
    addPages();
}

void TestManPages::nameTheJapaneseTexts()
{
    QFETCH(QString, page);
    const QString text = rendered(page).simplified();
    QVERIFY2(text.contains("English and Japanese") && text.contains("ja_JP"), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
