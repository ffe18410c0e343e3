#include "core/startupoptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void language_data();
    void language();
    void openPath_data();
    void openPath();
    void commandLineErrorsEndTheProgram_data();
    void commandLineErrorsEndTheProgram();
    void helpAndVersion_data();
    void helpAndVersion();
    void helpSpeaksJapanese_data();
    void helpSpeaksJapanese();
    void translationLookup_data();
    void translationLookup();
};

namespace {

// Runs the program with `arguments` until it ends by itself.
bool runProgram(QProcess& program, const QStringList& arguments)
{
    program.setProgram(QStringLiteral(FERMLINK_BINARY));
    program.setArguments(arguments);
    program.start();
    return program.waitForFinished(20000) && program.exitStatus() == QProcess::NormalExit;
}

void writeFile(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

void TestStartup::language_data()
{
    QTest::addColumn<bool>("optionSet");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("territory");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("japanese");

    const int us = QLocale::UnitedStates, en = QLocale::English;
    const int jpT = QLocale::Japan, jpL = QLocale::Japanese;
    QCOMPARE(jpT, 120);
    QCOMPARE(jpL, 120);
    QTest::newRow("no option, english locale") << false << "" << us << en << false;
    QTest::newRow("jp on english locale") << true << "jp" << us << en << true;
    QTest::newRow("en on japanese locale") << true << "en" << jpT << jpL << true;
    QTest::newRow("no option, japanese language only") << false << "" << us << jpL << true;
    QTest::newRow("no option, japan territory only") << false << "" << jpT << en << true;
    QTest::newRow("JP is not jp") << true << "JP" << us << en << false;
    QTest::newRow("ua default value") << true << "ua" << us << en << false;
    QTest::newRow("value without option set") << false << "jp" << us << en << false;
}

void TestStartup::language()
{
    QFETCH(bool, optionSet);
    QFETCH(QString, value);
    QFETCH(int, territory);
    QFETCH(int, language);
    QFETCH(bool, japanese);
    QCOMPARE(StartupOptions::wantsJapanese(optionSet, value, territory, language), japanese);
}

void TestStartup::openPath_data()
{
    QTest::addColumn<bool>("optionSet");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("existing directory") << true << "dir" << true;
    QTest::newRow("existing file") << true << "dir/image.bin" << true;
    QTest::newRow("missing path") << true << "nowhere/else" << false;
    QTest::newRow("empty value") << true << "" << false;
    QTest::newRow("option not given") << false << "dir" << false;
}

void TestStartup::openPath()
{
    QFETCH(bool, optionSet);
    QFETCH(QString, value);
    QFETCH(bool, accepted);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath("dir"));
    QFile file(root.filePath("dir/image.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Relative paths are taken against the current directory.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root.path());
    const bool result = StartupOptions::acceptsOpenPath(optionSet, value);
    QDir::setCurrent(previous);
    QCOMPARE(result, accepted);
    if (!value.isEmpty())
        QCOMPARE(StartupOptions::acceptsOpenPath(optionSet, root.filePath(value)), accepted);
}

void TestStartup::commandLineErrorsEndTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("near the help option") << QStringList{"--helpme"};
    QTest::newRow("near the version option") << QStringList{"--versions"};
    QTest::newRow("l without value") << QStringList{"-l"};
    QTest::newRow("path without value") << QStringList{"--path"};
    QTest::newRow("positional is fine, unknown after it") << QStringList{"x", "--nope"};
}

void TestStartup::commandLineErrorsEndTheProgram()
{
    QFETCH(QStringList, arguments);
    QProcess program;
    QVERIFY(runProgram(program, arguments));
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(!program.readAllStandardError().isEmpty());
}

void TestStartup::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expectedInOutput");

    const QStringList version{QStringLiteral(FERMLINK_VERSION)};
    const QStringList help{"--path <path>", "-l <lang>", "--version", "--help"};
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    QTest::newRow("help after a valid option") << QStringList{"-l", "jp", "--help"} << help;
}

// The parser's own options print to standard output and end the program
// with status 0, before any window is made.
void TestStartup::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expectedInOutput);
    QProcess program;
    QVERIFY(runProgram(program, arguments));
    QCOMPARE(program.exitCode(), 0);
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    for (const QString& expected : expectedInOutput)
        QVERIFY2(output.contains(expected), qPrintable(expected + " missing in: " + output));
}

void TestStartup::helpSpeaksJapanese_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("japanese");

    QTest::newRow("japanese locale") << QStringList{"--help"} << "ja_JP.UTF-8" << true;
    QTest::newRow("-l jp elsewhere") << QStringList{"-l", "jp", "--help"} << "C.UTF-8" << true;
    QTest::newRow("-l jp after --help") << QStringList{"--help", "-l", "jp"} << "C.UTF-8" << true;
    QTest::newRow("english locale") << QStringList{"--help"} << "C.UTF-8" << false;
    QTest::newRow("-l en elsewhere") << QStringList{"-l", "en", "--help"} << "C.UTF-8" << false;
}

// The help is printed in the language the program would show its window
// in: the options' descriptions, the program's description and Qt's own
// words of the help (the program's translations lie beside it in the build).
void TestStartup::helpSpeaksJapanese()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, locale);
    QFETCH(bool, japanese);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", locale);
    program.setProcessEnvironment(environment);
    QVERIFY(runProgram(program, arguments));
    QCOMPARE(program.exitCode(), 0);
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    const QStringList japaneseTexts{"日本語で表示します",
                                    "ダイアログを <path>",
                                    "順を追って更新します",
                                    "バージョンを表示して終了します",
                                    "オプションの一覧を表示して終了します",
                                    "使い方:"};
    const QStringList englishTexts{"Shows the texts in Japanese", "Opens the dialog",
                                   "step by step in a window",    "Shows the version",
                                   "Shows these options",         "Usage:"};
    for (const QString& text : japanese ? japaneseTexts : englishTexts)
        QVERIFY2(output.contains(text), qPrintable(text + " missing in: " + output));
    for (const QString& text : japanese ? englishTexts : japaneseTexts)
        QVERIFY2(!output.contains(text), qPrintable(text + " in: " + output));
}

void TestStartup::translationLookup_data()
{
    // Files to create (relative to a fresh folder holding "prefix/bin" as the
    // program's folder and "data1", "data2" as the system's data folders),
    // the translation looked for, and the file expected (empty: none).
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("expected");

    const QString beside = "prefix/bin/lang_jp.qm";
    const QString installed = "prefix/bin/" FERMLINK_TRANSLATIONS_FROM_BINDIR "/lang_jp.qm";
    const QString data1 = "data1/fermlink/translations/lang_jp.qm";
    const QString data2 = "data2/fermlink/translations/lang_jp.qm";
    QTest::newRow("beside the program first")
        << QStringList{beside, installed, data1} << "lang_jp" << beside;
    QTest::newRow("installation's data folder")
        << QStringList{installed, data1} << "lang_jp" << installed;
    QTest::newRow("system data folders in order")
        << QStringList{data2, data1} << "lang_jp" << data1;
    QTest::newRow("last system data folder") << QStringList{data2} << "lang_jp" << data2;
    QTest::newRow("none") << QStringList{} << "lang_jp" << QString();
    QTest::newRow("another translation does not count")
        << QStringList{"prefix/bin/qt_ja.qm"} << "lang_jp" << QString();
    QTest::newRow("folder named like the file skipped")
        << QStringList{beside + "/placeholder", data1} << "lang_jp" << data1;
    QTest::newRow("base name without suffix is not the file")
        << QStringList{"prefix/bin/lang_jp", data2} << "lang_jp" << data2;
}

void TestStartup::translationLookup()
{
    QFETCH(QStringList, files);
    QFETCH(QString, baseName);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath("prefix/bin"));
    for (const QString& file : files)
        writeFile(root.filePath(file));

    const QStringList folders = StartupOptions::translationFolders(
        root.filePath("prefix/bin"), {root.filePath("data1"), root.filePath("data2")});
    const QString found = StartupOptions::findTranslation(baseName, folders);
    QCOMPARE(QDir::cleanPath(found),
             expected.isEmpty() ? QString() : QDir::cleanPath(root.filePath(expected)));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
