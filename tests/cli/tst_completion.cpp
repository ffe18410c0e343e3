// The shell completions of fermlink-cli, as the shells run them: a real bash,
// zsh and fish load the files the installation ships and tell what they offer
// for a line typed so far. Each starts in a home of its own, so no start-up
// file of the user's counts, with the tool on its PATH as "fermlink-cli":
// the build that sees the simulated units, which the completions ask for
// their serial numbers. Besides the cases below, every shell must offer the
// commands --help lists and, for each command, the options --help documents
// that the command takes.

#include "clifixture.h"
#include "core/firmwareimage.h"
#include "helptext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

enum class Shell { Bash, Zsh, Fish };

const char* shellName(Shell shell)
{
    switch (shell) {
    case Shell::Bash:
        return "bash";
    case Shell::Zsh:
        return "zsh";
    case Shell::Fish:
        return "fish";
    }
    return "";
}

constexpr Shell kShells[] = {Shell::Bash, Shell::Zsh, Shell::Fish};

// bash: sources bash-completion and the completion file, splits the line
// into COMP_WORDS as bash does for these simple lines, calls the function
// registered for fermlink-cli as bash does on Tab and prints COMPREPLY, one a
// line. compopt works only in a completion bash itself runs, and what it
// sets (no blank after, names shown as files) changes only how candidates
// are shown: here it does nothing.
const char kBashScript[] = R"(
compopt() { :; }
source "$BASH_COMPLETION" || exit 3
source "$FERMLINK_COMPLETION_DIR/fermlink-cli.bash" || exit 3
registered=$(complete -p fermlink-cli) || exit 4
function=${registered#*-F }
function=${function%% *}
line=$1
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// fish: finds the completion as an installed one, on its completion path,
// and prints what it offers for the line (complete -C): a candidate, a tab
// and its description, a line each.
const char kFishScript[] = "set -p fish_complete_path $FERMLINK_COMPLETION_DIR\n"
                           "complete -C $argv[1]\n";

// What the folder the line is typed in holds.
const QStringList kFolderEntries{"bundle", "image.bin", "notes.txt"};

// A home for the shells: empty start-up folders, a bin folder with the tool
// as fermlink-cli, and the folder the line is typed in.
class ShellHome
{
public:
    ShellHome()
    {
        QDir home(m_dir.path());
        home.mkpath("bin");
        home.mkpath("config");
        home.mkpath("typing/bundle");
        QFile::link(QStringLiteral(FERMLINK_CLI_PATH), home.filePath("bin/fermlink-cli"));
        for (const char* name : {"typing/image.bin", "typing/notes.txt"}) {
            QFile file(home.filePath(name));
            file.open(QIODevice::WriteOnly);
        }
    }

    QString typingFolder() const { return m_dir.filePath("typing"); }

    QProcessEnvironment environment(const CliFixture& cli) const
    {
        QProcessEnvironment environment = cli.environment();
        environment.insert("HOME", m_dir.path());
        environment.insert("ZDOTDIR", m_dir.path());
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("PATH", m_dir.filePath("bin") + ':' + environment.value("PATH"));
        environment.insert("BASH_COMPLETION", kBashCompletion);
        environment.insert("FERMLINK_COMPLETION_DIR", FERMLINK_COMPLETION_DIR);
        environment.insert("FERMLINK_ZSH_MATCHES", m_dir.filePath("zsh-matches"));
        return environment;
    }

private:
    QTemporaryDir m_dir;
};

struct Offers
{
    bool ran = false;
    QStringList candidates; // sorted
    QString errors;
};

// fish shows a folder with a "/" after it, bash and zsh add that only when
// they insert it: the folder's name stands for it here.
QString candidateOf(Shell shell, const QString& line, const QString& folder)
{
    QString candidate = shell == Shell::Fish ? line.section('\t', 0, 0) : line;
    if (candidate.endsWith('/') && QFileInfo(QDir(folder), candidate).isDir())
        candidate.chop(1);
    return candidate;
}

// The serial ports --port offers, as the system names them; without any (a
// build machine), the files of the folder.
QStringList portsOrFiles()
{
    QStringList ports;
    for (const QString& name :
         QDir("/dev").entryList({"ttyUSB*", "ttyACM*"}, QDir::System | QDir::AllEntries))
        ports << "/dev/" + name;
    for (const QString& name :
         QDir("/dev/serial/by-id")
             .entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot))
        ports << "/dev/serial/by-id/" + name;
    return ports.isEmpty() ? kFolderEntries : ports;
}

QString sorted(QStringList list)
{
    list.sort();
    return list.join(' ');
}

} // namespace

class TestCompletion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void offers_data();
    void offers();
    void offersWhatTheToolDocuments_data();
    void offersWhatTheToolDocuments();

private:
    Offers complete(Shell shell, const QString& line, const CliFixture& cli) const;

    QHash<Shell, QString> m_programs; // empty: not installed
    QStringList m_commands;
    QHash<QString, QStringList> m_commandOptions;
};

void TestCompletion::initTestCase()
{
    for (const Shell shell : kShells)
        m_programs[shell] = QStandardPaths::findExecutable(shellName(shell));
    QVERIFY2(!m_programs[Shell::Bash].isEmpty(), "bash is not installed");
    QVERIFY2(QFile::exists(kBashCompletion),
             "bash-completion is not installed (scripts/install-deps.sh)");

    // The commands and options --help documents; of those, each command takes
    // the ones it does not refuse when given all of them at once.
    CliFixture cli;
    const CliFixture::Run help = cli.run({"--help"});
    QCOMPARE(help.status, 0);
    const QSet<QString> commands = HelpText::commands(help.out);
    m_commands = QStringList(commands.cbegin(), commands.cend());
    m_commands.sort();
    QVERIFY2(!m_commands.isEmpty(), qPrintable(help.out));
    QStringList everyOption;
    QStringList everyOptionWithValues;
    for (const QString& signature : HelpText::options(help.out)) {
        const QString name = HelpText::longName(signature);
        if (name.isEmpty() || name == "--help" || name == "--version")
            continue;
        everyOption << name;
        everyOptionWithValues << name;
        if (signature.contains('<'))
            everyOptionWithValues << "value";
    }
    QVERIFY2(!everyOption.isEmpty(), qPrintable(help.out));
    const QString refusal = QStringLiteral(" does not take ");
    for (const QString& command : std::as_const(m_commands)) {
        const CliFixture::Run run = cli.run(QStringList{command} + everyOptionWithValues);
        const QString refused = run.err.section('\n', 0, 0).section(refusal, 1);
        QVERIFY2(run.status == 2 && !refused.isEmpty(), qPrintable(command + ": " + run.err));
        QStringList taken = everyOption;
        for (const QString& name : refused.split(QStringLiteral(", ")))
            taken.removeAll(name);
        m_commandOptions[command] = taken;
    }
}

Offers TestCompletion::complete(Shell shell, const QString& line, const CliFixture& cli) const
{
    ShellHome home;
    QProcess process;
    process.setProcessEnvironment(home.environment(cli));
    process.setWorkingDirectory(home.typingFolder());
    switch (shell) {
    case Shell::Bash:
        process.start(m_programs[shell], {"-c", kBashScript, "complete", line});
        break;
    case Shell::Zsh:
        process.start(m_programs[shell], {"-f", FERMLINK_ZSH_COMPLETE, line});
        break;
    case Shell::Fish:
        process.start(m_programs[shell], {"-c", kFishScript, line});
        break;
    }
    Offers offers;
    if (!process.waitForFinished(CliFixture::kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    offers.errors = QString::fromLocal8Bit(process.readAllStandardError());
    offers.ran = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (const QString& text :
         QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        offers.candidates << candidateOf(shell, text, home.typingFolder());
    offers.candidates.sort();
    return offers;
}

void TestCompletion::offers_data()
{
    QTest::addColumn<int>("shell");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("serials"); // the units attached
    QTest::addColumn<QStringList>("offered");

    const QStringList commands{"list",  "info",   "check",   "latest",
                               "fetch", "update", "station", "history"};
    const QStringList updateOptions{"--json", "--quiet",  "--port",   "--server", "--proxy",
                                    "--file", "--latest", "--bundle", "--yes",    "--all",
                                    "--jobs", "--force",  "--history"};
    const QStringList stationOptions{"--json",  "--quiet", "--port",   "--server",
                                     "--proxy", "--file",  "--latest", "--bundle",
                                     "--jobs",  "--force", "--history"};
    const QStringList unit{"155012345"};
    const QStringList twoUnits{"155012345", "155067890"};

    for (const Shell shell : kShells) {
        const auto row = [shell](const char* name, const QString& line, const QStringList& serials,
                                 const QStringList& offered) {
            QTest::addRow("%s: %s", shellName(shell), name)
                << int(shell) << line << serials << offered;
        };
        // Where no argument is left, zsh offers the options still open, as it
        // does for any command; bash and fish offer options after a "-" only.
        const auto unlessZsh = [shell](const QStringList& options) {
            return shell == Shell::Zsh ? options : QStringList{};
        };
        // update once DEVICE or --all names the units: neither --port nor
        // --all is open any more.
        QStringList updateOptionsLeft = updateOptions + QStringList{"-j", "-q", "-y"};
        updateOptionsLeft.removeAll("--port");
        updateOptionsLeft.removeAll("--all");

        row("commands", "fermlink-cli ", {}, commands);
        row("commands by their start", "fermlink-cli l", {}, {"list", "latest"});
        row("options before a command", "fermlink-cli --", {}, {"--help", "--version"});
        row("update's options", "fermlink-cli update --", unit, updateOptions);
        row("list's options", "fermlink-cli list --", {}, {"--json"});
        row("station's options", "fermlink-cli station --", unit, stationOptions);
        row("fetch's options", "fermlink-cli fetch --", {},
            {"--json", "--server", "--proxy", "--to", "--attached"});
        row("no DEVICE offered after fetch", "fermlink-cli fetch ", unit, {});
        row("history's options", "fermlink-cli history --", {},
            {"--json", "--csv", "--since", "--station", "--failed", "--local", "--history"});
        row("no SERIAL offered after history", "fermlink-cli history ", unit, {});
        row("no DEVICE after station", "fermlink-cli station ", unit,
            unlessZsh(stationOptions + QStringList{"-j", "-q"}));
        row("serial number of the unit attached", "fermlink-cli update ", unit, unit);
        row("serial numbers of two units", "fermlink-cli info ", twoUnits, twoUnits);
        row("serial number by its start", "fermlink-cli update 1550678", twoUnits, {"155067890"});
        row("nothing attached", "fermlink-cli update ", {}, {});
        row("DEVICE after an option before the command", "fermlink-cli --json update ", unit, unit);
        row("check --device names units", "fermlink-cli check image.bin --device ", unit, unit);
        row("no DEVICE after --all", "fermlink-cli update --all ", unit,
            unlessZsh(updateOptionsLeft));
        row("no second DEVICE", "fermlink-cli update 155012345 ", unit,
            unlessZsh(updateOptionsLeft));
        row("no DEVICE after --port PATH", "fermlink-cli update --port /dev/ttyUSB0 ", unit,
            unlessZsh(updateOptionsLeft));
        row("image files and folders for check", "fermlink-cli check ", {},
            {"bundle", "image.bin"});
        row("image files and folders for --file", "fermlink-cli update --file ", {},
            {"bundle", "image.bin"});
        row("image files by their start", "fermlink-cli station --file i", {}, {"image.bin"});
        row("folders for --bundle", "fermlink-cli station --bundle ", {}, {"bundle"});
        row("folders for --to", "fermlink-cli fetch --to ", {}, {"bundle"});
        row("serial ports, else files, for --port", "fermlink-cli info --port ", {},
            portsOrFiles());
        row("addresses for --proxy", "fermlink-cli update --proxy ", {}, {"http://", "none"});
        row("numbers for --jobs", "fermlink-cli station --jobs ", {}, {"1", "2", "3", "4"});
        row("nothing for --since", "fermlink-cli history --since ", unit, {});
    }
}

void TestCompletion::offers()
{
    QFETCH(int, shell);
    QFETCH(QString, line);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, offered);
    if (m_programs[Shell(shell)].isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(shellName(Shell(shell)))));

    CliFixture cli;
    for (const QString& serial : std::as_const(serials))
        cli.addHid(CliFixture::analyzer(serial, ModelMagic::NX65BLE, 1, 7));
    const Offers offers = complete(Shell(shell), line, cli);
    QVERIFY2(offers.ran, qPrintable(offers.errors));
    QVERIFY2(offers.errors.isEmpty(), qPrintable(offers.errors));
    offered.sort();
    QCOMPARE(offers.candidates, offered);
}

void TestCompletion::offersWhatTheToolDocuments_data()
{
    QTest::addColumn<int>("shell");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("documented");

    for (const Shell shell : kShells) {
        QTest::addRow("%s: commands", shellName(shell))
            << int(shell) << "fermlink-cli " << m_commands;
        for (const QString& command : std::as_const(m_commands))
            QTest::addRow("%s: %s's options", shellName(shell), qPrintable(command))
                << int(shell) << "fermlink-cli " + command + " --" << m_commandOptions[command];
    }
}

void TestCompletion::offersWhatTheToolDocuments()
{
    QFETCH(int, shell);
    QFETCH(QString, line);
    QFETCH(QStringList, documented);
    if (m_programs[Shell(shell)].isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(shellName(Shell(shell)))));

    const CliFixture cli;
    const Offers offers = complete(Shell(shell), line, cli);
    QVERIFY2(offers.ran, qPrintable(offers.errors));
    QVERIFY2(offers.errors.isEmpty(), qPrintable(offers.errors));
    QVERIFY2(sorted(offers.candidates) == sorted(documented),
             qPrintable("offered:    " + sorted(offers.candidates) +
                        "\ndocumented: " + sorted(documented)));
}

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
