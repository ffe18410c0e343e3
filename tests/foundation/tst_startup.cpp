#include "core/startupoptions.h"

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
};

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
    QTest::newRow("help is unknown too") << QStringList{"--help"};
    QTest::newRow("l without value") << QStringList{"-l"};
    QTest::newRow("path without value") << QStringList{"--path"};
    QTest::newRow("positional is fine, unknown after it") << QStringList{"x", "--nope"};
}

void TestStartup::commandLineErrorsEndTheProgram()
{
    QFETCH(QStringList, arguments);
    QProcess program;
    program.setProgram(QStringLiteral(FERMLINK_BINARY));
    program.setArguments(arguments);
    program.start();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(!program.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
