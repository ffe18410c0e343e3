// `cmake --install` of this build into a staging folder (DESTDIR), and the
// installed program started from there: it runs, finds its translations
// where it was installed, and the files a Linux desktop and udev read are
// where they look and pass their checks.

#include "installedprogram.h"
#include "udevrulecheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Used twice, as cmake's --prefix and inside installed(); both must name the same folder or the
// tests look beside the installed files.
const QString kPrefix = QStringLiteral("/usr");

// A file that cannot be opened gives an empty text, the same as an empty file, so callers have to
// check for that.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a tool to its end; false when it could not be started or failed.
bool runTool(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    // Puts the tool's errors into the same output, which the tests print when a check fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Up to 30 seconds to start and two minutes to run. If the time runs out, the process is
    // killed when it goes out of scope.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first. The
    // output is set by then, also on failure.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// One installation serves the whole suite: initTestCase() fills the staging folder and the tests
// after it only read from there, so their order does not matter.
class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the tests and skips them all if it fails.
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void programStartsWithInstalledTranslations();
    void installedProgramTellsItsVersion();
    void udevRuleCheckCatches_data();
    void udevRuleCheckCatches();
    void udevRulesPassTheSyntaxCheck();
    void udevRulesPassUdevadmVerify();
    void desktopEntryIsValid();
    void metainfoIsValid();

private:
    // Maps a path relative to the prefix into the staging folder: with the stage at /tmp/x,
    // "bin/fermlink" becomes /tmp/x/usr/bin/fermlink.
    QString installed(const QString& relative) const
    {
        return m_stage.path() + kPrefix + QLatin1Char('/') + relative;
    }

    // Removed with its contents when the test object is destroyed, so it has to be a member and
    // not a local of initTestCase().
    QTemporaryDir m_stage;
};

void TestInstall::initTestCase()
{
    // Must come before DESTDIR is set: without a folder the path could be empty, and cmake would
    // then install into the real /usr. A failed QVERIFY returns at once.
    QVERIFY(m_stage.isValid());
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the prefix, so files go below the stage while the prefix
    // itself stays /usr.
    env.insert("DESTDIR", m_stage.path());
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(FERMLINK_CMAKE),
                  {"--install", QStringLiteral(FERMLINK_BUILD_DIR), "--prefix", kPrefix});
    // Also false when cmake could not be started, so no separate wait for the start is needed.
    QVERIFY(install.waitForFinished(300000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << FERMLINK_BINDIR "/fermlink" << true;
    // An ordinary if and not #if, so the macro has to expand to a value such as 0 or 1.
    if (FERMLINK_HAS_CLI)
        QTest::newRow("command-line tool") << FERMLINK_BINDIR "/fermlink-cli" << true;
    QTest::newRow("translations") << FERMLINK_TRANSLATIONSDIR "/lang_jp.qm" << false;
    QTest::newRow("udev rules") << FERMLINK_UDEV_RULES_DIR "/60-fermlink.rules" << false;
    QTest::newRow("desktop entry")
        << FERMLINK_DATADIR "/applications/com.korvelant.Fermlink.desktop" << false;
    QTest::newRow("icon") << FERMLINK_DATADIR
        "/icons/hicolor/scalable/apps/com.korvelant.Fermlink.svg"
                          << false;
    QTest::newRow("metainfo") << FERMLINK_DATADIR "/metainfo/com.korvelant.Fermlink.metainfo.xml"
                              << false;
    QTest::newRow("manual page") << FERMLINK_MANDIR "/man1/fermlink.1.gz" << false;
    QTest::newRow("tool's manual page") << FERMLINK_MANDIR "/man1/fermlink-cli.1.gz" << false;
    QTest::newRow("bash completion")
        << FERMLINK_DATADIR "/bash-completion/completions/fermlink-cli" << false;
    QTest::newRow("zsh completion") << FERMLINK_ZSH_COMPLETION_DIR "/_fermlink-cli" << false;
    QTest::newRow("fish completion")
        << FERMLINK_DATADIR "/fish/vendor_completions.d/fermlink-cli.fish" << false;
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    // Fails for a missing path and for a folder of that name, and prints the full path looked for.
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    QVERIFY(file.size() > 0);
    // Checked both ways: the programs must be executable and the data files must not be.
    QCOMPARE(file.isExecutable(), executable);
}

// Nothing of the build tree is beside the installed program: the Japanese
// translation can only come from the installation's data folder.
void TestInstall::programStartsWithInstalledTranslations()
{
    // The log is searched for this path as plain text, so any ".." or doubled slash from joining
    // the parts is folded first.
    const QString qm = QDir::cleanPath(installed(FERMLINK_TRANSLATIONSDIR "/lang_jp.qm"));
    // Two signs to wait for: the translation loaded from the staged file, quotes included, and the
    // wizard reaching its first page.
    const QStringList expected{"loaded from \"" + qm + "\"", "IntroPage::initializePage"};
    bool running = false;
    // Returns as soon as both texts have shown, or when the program ends or the time is up, and
    // stops the program in each case.
    const QString log = InstalledProgram::logUntil(installed(FERMLINK_BINDIR "/fermlink"),
                                                   {"-l", "jp"}, expected, &running);
    // Checked before the running flag, so a failure names the text that is missing.
    for (const QString& text : expected)
        QVERIFY2(log.contains(text), qPrintable(text + " not in the log:\n" + log));
    // Catches a program that logs both texts and then ends by itself: logUntil() sets the flag
    // only while the process is still alive.
    QVERIFY2(running, qPrintable(log));
}

void TestInstall::installedProgramTellsItsVersion()
{
    QString output;
    // Needs exit status 0 as well as the version in the output, and unlike logUntil() runs in the
    // suite's own environment.
    QVERIFY(runTool(installed(FERMLINK_BINDIR "/fermlink"), {"--version"}, &output));
    QVERIFY2(output.contains(QStringLiteral(FERMLINK_VERSION)), qPrintable(output));
}

void TestInstall::udevRuleCheckCatches_data()
{
    QTest::addColumn<QString>("rules");
    // A part of the expected message, not the whole of it.
    QTest::addColumn<QString>("problem"); // empty: none expected

    // Sound by itself and also the base of the "comma at the end" row, where the added comma is
    // then the sole fault.
    const QString good = "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0483\", TAG+=\"uaccess\"";
    QTest::newRow("sound rule") << good << QString();
    // A backslash before the line break joins both lines into one rule, so the comma before it is
    // not at the end.
    QTest::newRow("continued line")
        << "SUBSYSTEM==\"tty\", \\\n  ENV{ID_MM_DEVICE_IGNORE}=\"1\"" << QString();
    QTest::newRow("GOTO with its label")
        << "ACTION==\"remove\", GOTO=\"end\"\nLABEL=\"end\"" << QString();
    QTest::newRow("match key assigned") << "SUBSYSTEM=\"hidraw\", TAG+=\"uaccess\""
                                        << "SUBSYSTEM only matches";
    QTest::newRow("assign key matched") << "SUBSYSTEM==\"tty\", MODE==\"0660\""
                                        << "MODE only assigns";
    QTest::newRow("missing comma") << "SUBSYSTEM==\"hidraw\" TAG+=\"uaccess\""
                                   << "missing comma";
    QTest::newRow("comma at the end") << good + ", "
                                      << "comma at the end";
    QTest::newRow("unquoted value") << "SUBSYSTEM==\"tty\", TAG+=uaccess"
                                    << "cannot read";
    // The key is misspelled on purpose.
    QTest::newRow("unknown key") << "SUBSYTEM==\"tty\", TAG+=\"uaccess\""
                                 << "unknown key";
    QTest::newRow("ENV without its name") << "ENV==\"1\""
                                          << "ENV needs {attribute}";
    // The kernel shows USB ids in lower case and udev compares the text, so "A1DE" would never
    // match a device.
    QTest::newRow("upper-case USB id") << "ATTRS{idProduct}==\"A1DE\", TAG+=\"uaccess\""
                                       << "lower-case hex";
    QTest::newRow("GOTO to nowhere") << "ACTION==\"remove\", GOTO=\"end\""
                                     << "missing LABEL";
}

// The home-made check must itself catch the faults it is there for.
void TestInstall::udevRuleCheckCatches()
{
    QFETCH(QString, rules);
    QFETCH(QString, problem);
    const QStringList found = UdevRuleCheck::problems(rules);
    // A sound row must give no finding at all; a faulty one needs its expected text among the
    // findings, and others may stand beside it.
    if (problem.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    } else {
        QVERIFY2(found.join('\n').contains(problem), qPrintable(found.join('\n')));
    }
}

void TestInstall::udevRulesPassTheSyntaxCheck()
{
    const QString rules = readText(installed(FERMLINK_UDEV_RULES_DIR "/60-fermlink.rules"));
    // Catches a missing or unreadable file here, before an empty text goes to the checker.
    QVERIFY(!rules.isEmpty());
    const QStringList found = UdevRuleCheck::problems(rules);
    QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));

    // What the rules must grant: both USB identities of the HID devices on
    // hidraw and usb, and the serial ports kept from ModemManager.
    for (const QString& product : {QStringLiteral("a1de"), QStringLiteral("a1da")}) {
        for (const QString& subsystem : {QStringLiteral("hidraw"), QStringLiteral("usb")}) {
            // The multiline option lets ^ match at each line start, while the dot stops at a line
            // break. So subsystem, product and tag must stand in this order on one line, which a
            // rule split by a backslash would not meet.
            const QRegularExpression rule("^SUBSYSTEM==\"" + subsystem +
                                              "\",.*\\{idProduct\\}==\"" + product +
                                              "\".*TAG\\+=\"uaccess\"",
                                          QRegularExpression::MultilineOption);
            QVERIFY2(rule.match(rules).hasMatch(), qPrintable(subsystem + " " + product));
        }
    }
    // Anchored at both ends: the ModemManager setting has to be the last thing on the line, right
    // after the tag.
    const QRegularExpression ttyRule(
        "^SUBSYSTEM==\"tty\",.*TAG\\+=\"uaccess\", ENV\\{ID_MM_DEVICE_IGNORE\\}=\"1\"$",
        QRegularExpression::MultilineOption);
    QVERIFY(ttyRule.match(rules).hasMatch());
}

// udev's own check, where this system's udevadm has it (Debian 12's has not).
void TestInstall::udevRulesPassUdevadmVerify()
{
    const QString rulesFile = installed(FERMLINK_UDEV_RULES_DIR "/60-fermlink.rules");
    const QString udevadm = QStandardPaths::findExecutable("udevadm");
    QString output;
    // Asking for the help of "verify" is the probe: a udevadm without that command fails, and the
    // test is skipped rather than failed.
    if (udevadm.isEmpty() || !runTool(udevadm, {"verify", "--help"}, &output))
        QSKIP("udevadm verify is not available here");
    // Users and groups named in the rules are not looked up, so the result does not depend on the
    // accounts of this machine.
    QVERIFY2(runTool(udevadm, {"verify", "--resolve-names=never", rulesFile}, &output),
             qPrintable(output));
}

void TestInstall::desktopEntryIsValid()
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    QString output;
    QVERIFY2(runTool(validator,
                     {installed(FERMLINK_DATADIR "/applications/com.korvelant.Fermlink.desktop")},
                     &output),
             qPrintable(output));
    // The validator can print hints and still end with status 0, so its output has to be empty
    // too.
    QVERIFY2(output.trimmed().isEmpty(), qPrintable(output)); // no hints either
}

void TestInstall::metainfoIsValid()
{
    const QString validator = QStandardPaths::findExecutable("appstreamcli");
    if (validator.isEmpty())
        QSKIP("appstreamcli is not installed");
    QString output;
    // The exit status alone decides here, and the output is shown on failure. With --no-net the
    // links in the file are not fetched, so the test also works offline.
    QVERIFY2(runTool(validator,
                     {"validate", "--no-net",
                      installed(FERMLINK_DATADIR "/metainfo/com.korvelant.Fermlink.metainfo.xml")},
                     &output),
             qPrintable(output));
}

// No GUI application is needed here, since the installed program runs as a process of its own.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
