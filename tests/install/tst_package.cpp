// The Debian package as scripts/package.sh builds it: its files, the
// dependencies worked out from the binaries, the maintainer scripts that
// reload the udev rules, lintian's verdict, and the packaged program started
// from the unpacked package.

#include "installedprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Runs a tool to its end; false when it could not be started or failed.
bool runTool(const QString& program, const QStringList& arguments, QString* output,
             int timeoutMs = 300000)
{
    // The channels are merged so that a failing tool's error text ends up in the output the tests
    // print as their failure message.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool that is not installed fails at waitForStarted, so the second wait is skipped and the
    // output stays empty. After a timeout the result is false as well, and the destructor of
    // process kills what is still running.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(timeoutMs);
    *output = QString::fromLocal8Bit(process.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Checks one built package from several sides. Qt Test calls initTestCase before the other slots,
// and it fills the three members that those slots only read. If it fails, none of the other tests
// run, so they may rely on a package that exists, has been listed and has been unpacked.
class TestPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void contents_data();
    void contents();
    void nothingOutsideUsr();
    void dependenciesFromTheBinaries_data();
    void dependenciesFromTheBinaries();
    void maintainerScriptsReloadUdevRules();
    void lintianFindsNoErrorOrWarning();
    void packagedProgramStartsWithItsTranslations();

private:
    QString m_package;
    // Paths as they would be after installation, with a leading slash. Directories keep the slash
    // that dpkg-deb prints at their end.
    QStringList m_files;
    // Removed with its contents when the test object goes, so nothing started from it may outlive
    // the test.
    QTemporaryDir m_unpacked;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_unpacked.isValid());
    QProcess build;
    // setProcessEnvironment replaces the whole environment, so the copy starts from the system's;
    // with the one variable alone the script would lose PATH.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FERMLINK_PACKAGE_SKIP_LINTIAN", "1"); // run below, as a case of its own
    build.setProcessEnvironment(env);
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start(QStringLiteral(FERMLINK_SOURCE_DIR "/scripts/package.sh"),
                {QStringLiteral(FERMLINK_PACKAGE_BUILD_DIR)});
    // A release build of its own: generous, ends as soon as it is done.
    QVERIFY(build.waitForFinished(3600 * 1000));
    const QString output = QString::fromLocal8Bit(build.readAll());
    // Only the last 4000 characters are shown, since a failed build reports its error near the
    // end.
    QVERIFY2(build.exitStatus() == QProcess::NormalExit && build.exitCode() == 0,
             qPrintable(output.right(4000)));
    // The script has to print the package's path as its last line. Error output is merged in, so a
    // late warning would be taken for the path; the next check stops on that.
    m_package = output.trimmed().split('\n').last().trimmed();
    QVERIFY2(m_package.endsWith(".deb") && QFileInfo(m_package).isFile(), qPrintable(m_package));

    // The path is the last field of each line: "./usr/bin/fermlink" becomes "/usr/bin/fermlink",
    // and the entry "./" for the root becomes "/".
    QString listing;
    QVERIFY2(runTool("dpkg-deb", {"--contents", m_package}, &listing), qPrintable(listing));
    // "-rw-r--r-- root/root  1234 2026-12-15 20:00 ./usr/bin/fermlink"
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts))
        m_files << line.section(' ', -1).mid(1); // without the leading "."

    QString unpackOutput;
    QVERIFY2(runTool("dpkg-deb", {"--extract", m_package, m_unpacked.path()}, &unpackOutput),
             qPrintable(unpackOutput));
}

void TestPackage::contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("program") << "/usr/bin/fermlink";
    // The row exists only in a configuration that has the tool; otherwise its absence is no
    // failure.
    if (FERMLINK_HAS_CLI)
        QTest::newRow("command-line tool") << "/usr/bin/fermlink-cli";
    QTest::newRow("translations") << "/usr/share/fermlink/translations/lang_jp.qm";
    QTest::newRow("udev rules") << "/usr/lib/udev/rules.d/60-fermlink.rules";
    QTest::newRow("desktop entry") << "/usr/share/applications/com.korvelant.Fermlink.desktop";
    QTest::newRow("icon") << "/usr/share/icons/hicolor/scalable/apps/com.korvelant.Fermlink.svg";
    QTest::newRow("metainfo") << "/usr/share/metainfo/com.korvelant.Fermlink.metainfo.xml";
    QTest::newRow("copyright") << "/usr/share/doc/fermlink/copyright";
    QTest::newRow("changelog") << "/usr/share/doc/fermlink/changelog.Debian.gz";
    QTest::newRow("manual page") << "/usr/share/man/man1/fermlink.1.gz";
    QTest::newRow("tool's manual page") << "/usr/share/man/man1/fermlink-cli.1.gz";
    QTest::newRow("bash completion") << "/usr/share/bash-completion/completions/fermlink-cli";
    QTest::newRow("zsh completion") << "/usr/share/zsh/vendor-completions/_fermlink-cli";
    QTest::newRow("fish completion") << "/usr/share/fish/vendor_completions.d/fermlink-cli.fish";
}

void TestPackage::contents()
{
    QFETCH(QString, path);
    // The whole path must match, so a file of the same name in another folder does not count.
    QVERIFY2(m_files.contains(path), qPrintable(m_files.join('\n')));
}

void TestPackage::nothingOutsideUsr()
{
    // A package installs below /usr, never into /usr/local.
    for (const QString& file : m_files) {
        // The root entry "/" is let through by name because it does not start with "/usr/". The
        // second check is needed as "/usr/local" would pass this one.
        QVERIFY2(file == "/" || file.startsWith("/usr/"), qPrintable(file));
        QVERIFY2(!file.startsWith("/usr/local"), qPrintable(file));
    }
}

void TestPackage::dependenciesFromTheBinaries_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("hidapi") << "libhidapi-hidraw0";
    QTest::newRow("Qt Widgets") << "libqt6widgets6";
    QTest::newRow("Qt SerialPort") << "libqt6serialport6";
    QTest::newRow("Qt Network") << "libqt6network6";
    QTest::newRow("C library") << "libc6";
    // A plugin no binary links: the history's database driver.
    QTest::newRow("Qt SQL's SQLite driver") << "libqt6sql6-sqlite";
}

void TestPackage::dependenciesFromTheBinaries()
{
    QFETCH(QString, package);
    QString depends;
    // Asked for a single field, dpkg-deb prints the value without the field's name, so the text
    // can be split at once.
    QVERIFY(runTool("dpkg-deb", {"--field", m_package, "Depends"}, &depends));
    const QStringList entries = depends.trimmed().split(QStringLiteral(", "));
    // Only the word before the first space is compared, which drops a version: "libc6 (>= 2.34)"
    // gives "libc6". Comparing for equality keeps "libqt6sql6" from passing for
    // "libqt6sql6-sqlite".
    const bool found = std::any_of(entries.cbegin(), entries.cend(), [&](const QString& entry) {
        return entry.section(' ', 0, 0) == package;
    });
    QVERIFY2(found, qPrintable(depends));
}

void TestPackage::maintainerScriptsReloadUdevRules()
{
    QTemporaryDir control;
    QString output;
    // Extracts the package's control files, which are not part of the listing in m_files.
    QVERIFY2(runTool("dpkg-deb", {"--control", m_package, control.path()}, &output),
             qPrintable(output));
    const QFileInfo postinst(control.filePath("postinst"));
    QVERIFY(postinst.isFile());
    // dpkg runs the script as a program, so it needs its execute bit as well as the right text.
    QVERIFY(postinst.isExecutable());
    QFile file(postinst.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    QVERIFY(script.contains("udevadm control --reload-rules"));
    QVERIFY(script.contains("udevadm trigger"));
    // With -n the shell parses a script without running it, so the test machine's udev is left
    // alone. A missing postrm fails here too, since sh cannot open it.
    for (const QString& name : {QStringLiteral("postinst"), QStringLiteral("postrm")})
        QVERIFY2(runTool("sh", {"-n", control.filePath(name)}, &output), qPrintable(output));
}

// Information tags may remain (README lists them); nothing that lintian
// counts as a fault, and the package carries no override that would hide one.
void TestPackage::lintianFindsNoErrorOrWarning()
{
    QString output;
    // --fail-on turns errors and warnings into a failing exit status; the time limit is 30
    // minutes.
    const bool passed = runTool(
        "lintian", {"--fail-on", "error,warning", "--display-info", "--show-overrides", m_package},
        &output, 1800000);
    QVERIFY2(passed, qPrintable(output));
    // Overridden tags appear as "O: " lines because of --show-overrides, and are refused here
    // whatever the exit status was.
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        QVERIFY2(!line.startsWith("E: ") && !line.startsWith("W: "), qPrintable(line));
        QVERIFY2(!line.startsWith("O: "), qPrintable("overridden: " + line));
    }
    QVERIFY2(std::none_of(m_files.cbegin(), m_files.cend(),
                          [](const QString& file) {
                              return file.startsWith("/usr/share/lintian/overrides/");
                          }),
             qPrintable(m_files.join('\n')));
}

// Nothing of the build tree is beside the unpacked program: its Japanese
// translation can only come from the package's data folder.
void TestPackage::packagedProgramStartsWithItsTranslations()
{
    // The path is compared as text with the log, so it is normalised first. Being absolute, it
    // also tells the unpacked translation from one installed on the system.
    const QString qm =
        QDir::cleanPath(m_unpacked.filePath("usr/share/fermlink/translations/lang_jp.qm"));
    const QStringList expected{"loaded from \"" + qm + "\"", "IntroPage::initializePage"};
    bool running = false;
    // running starts as false, so the last check passes only if logUntil has set it.
    const QString log = InstalledProgram::logUntil(m_unpacked.filePath("usr/bin/fermlink"),
                                                   {"-l", "jp"}, expected, &running);
    for (const QString& text : expected)
        QVERIFY2(log.contains(text), qPrintable(text + " not in the log:\n" + log));
    QVERIFY2(running, qPrintable(log));
}

// The test process itself opens no window, so it needs no GUI application object.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
