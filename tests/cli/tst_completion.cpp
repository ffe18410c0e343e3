// The bash completion of fermlink-cli, as bash runs it: a real bash sources
// bash-completion and the file the installation ships, then calls the
// function registered for fermlink-cli the way bash does on Tab, with the
// words typed so far in COMP_WORDS and COMP_CWORD. Serial numbers come from
// the tool itself, here the build that sees the simulated units.

#include "clifixture.h"
#include "core/firmwareimage.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Splits the line into COMP_WORDS as bash does for these simple lines,
// calls the registered function and prints COMPREPLY, one a line.
const char kCompleteScript[] = R"(
source "$BASH_COMPLETION" || exit 3
source "$FERMLINK_COMPLETION" || exit 3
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

} // namespace

class TestCompletion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void offers_data();
    void offers();

private:
    QString m_bash;
};

void TestCompletion::initTestCase()
{
    m_bash = QStandardPaths::findExecutable("bash");
    QVERIFY2(!m_bash.isEmpty(), "bash is not installed");
    QVERIFY2(QFile::exists(kBashCompletion),
             "bash-completion is not installed (scripts/install-deps.sh)");
}

void TestCompletion::offers_data()
{
    QTest::addColumn<QString>("line");        // "TOOL" stands for the tool's path
    QTest::addColumn<QStringList>("serials"); // the units attached
    QTest::addColumn<QStringList>("offered");

    const QStringList commands{"list",  "info",   "check",   "latest",
                               "fetch", "update", "station", "history"};
    const QStringList updateOptions{"--json",   "--quiet", "--port",   "--server",
                                    "--proxy",  "--file",  "--latest", "--bundle",
                                    "--yes",    "--all",   "--jobs",   "--force",
                                    "--history"};
    QTest::newRow("commands") << "TOOL " << QStringList{} << commands;
    QTest::newRow("commands by their start")
        << "TOOL l" << QStringList{} << QStringList{"list", "latest"};
    QTest::newRow("options before a command")
        << "TOOL --" << QStringList{} << QStringList{"--help", "--version"};
    QTest::newRow("update's options")
        << "TOOL update --" << QStringList{"155012345"} << updateOptions;
    QTest::newRow("list's options") << "TOOL list --" << QStringList{} << QStringList{"--json"};
    QTest::newRow("station's options")
        << "TOOL station --" << QStringList{"155012345"}
        << QStringList{"--json",   "--quiet",  "--port",   "--server", "--proxy", "--file",
                       "--latest", "--bundle", "--jobs",   "--force",  "--history"};
    QTest::newRow("fetch's options") << "TOOL fetch --" << QStringList{}
                                     << QStringList{"--json", "--server", "--proxy", "--to",
                                                    "--attached"};
    QTest::newRow("no DEVICE offered after fetch")
        << "TOOL fetch " << QStringList{"155012345"} << QStringList{};
    QTest::newRow("history's options")
        << "TOOL history --" << QStringList{}
        << QStringList{"--json", "--csv", "--since", "--station", "--failed", "--local", "--history"};
    QTest::newRow("no SERIAL offered after history")
        << "TOOL history " << QStringList{"155012345"} << QStringList{};
    QTest::newRow("no DEVICE after station")
        << "TOOL station " << QStringList{"155012345"} << QStringList{};
    QTest::newRow("serial number of the unit attached")
        << "TOOL update " << QStringList{"155012345"} << QStringList{"155012345"};
    QTest::newRow("serial numbers of two units")
        << "TOOL info " << QStringList{"155012345", "155067890"}
        << QStringList{"155012345", "155067890"};
    QTest::newRow("serial number by its start")
        << "TOOL update 1550678" << QStringList{"155012345", "155067890"}
        << QStringList{"155067890"};
    QTest::newRow("nothing attached") << "TOOL update " << QStringList{} << QStringList{};
    QTest::newRow("check --device names units")
        << "TOOL check image.bin --device " << QStringList{"155012345"} << QStringList{"155012345"};
    QTest::newRow("no DEVICE after --all")
        << "TOOL update --all " << QStringList{"155012345"} << QStringList{};
    QTest::newRow("no second DEVICE")
        << "TOOL update 155012345 " << QStringList{"155012345"} << QStringList{};
}

void TestCompletion::offers()
{
    QFETCH(QString, line);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, offered);

    CliFixture cli;
    for (const QString& serial : std::as_const(serials))
        cli.addHid(CliFixture::analyzer(serial, ModelMagic::NX65BLE, 1, 7));
    QProcessEnvironment environment = cli.environment();
    environment.insert("BASH_COMPLETION", kBashCompletion);
    environment.insert("FERMLINK_COMPLETION", FERMLINK_BASH_COMPLETION);

    QProcess bash;
    bash.setProcessEnvironment(environment);
    bash.setWorkingDirectory(cli.workDir());
    bash.start(m_bash, {"-c", kCompleteScript, "complete",
                        line.replace("TOOL", QStringLiteral(FERMLINK_CLI_PATH))});
    QVERIFY(bash.waitForFinished(CliFixture::kRunTimeoutMs));
    const QString errors = QString::fromLocal8Bit(bash.readAllStandardError());
    QVERIFY2(bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0, qPrintable(errors));
    QStringList got =
        QString::fromLocal8Bit(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    got.sort();
    offered.sort();
    QCOMPARE(got, offered);
}

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
