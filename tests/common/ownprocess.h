#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

// For cases whose subject keeps process-wide state for the whole run (a
// library looked for once, a default configuration): the case runs again in
// a fresh process of the same test executable, so it sees what a newly
// started program sees, whatever ran before it.
//
//     void TestX::someCase()
//     {
//         RUN_CASE_IN_OWN_PROCESS();
//         ... the case itself ...
//     }
//
// In the test's own process the macro starts the executable with just this
// case (and data row), fails the case when the child fails, and returns; in
// the child it does nothing and the case runs.
namespace OwnProcess {

inline constexpr char kChildMarker[] = "FERMLINK_TEST_OWN_PROCESS";
inline constexpr int kChildWaitMs = 120000;

inline bool isChild()
{
    return qEnvironmentVariableIsSet(kChildMarker);
}

// The case (and row) as the command line names it.
inline QString currentCase()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* row = QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromLocal8Bit(row);
    return name;
}

// Runs the current case in a child process; false when it did not pass there.
// The child's output is in `output`.
inline bool runCurrentCaseInChild(QString* output)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {currentCase()});
    const bool ended = child.waitForFinished(kChildWaitMs);
    *output = QString::fromLocal8Bit(child.readAll());
    if (!ended) {
        child.kill();
        child.waitForFinished();
        return false;
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace OwnProcess

// In a test slot: runs the rest of the case in a fresh process and returns
// from the slot in the test's own process (failing it if the child failed).
#define RUN_CASE_IN_OWN_PROCESS()                                                                  \
    do {                                                                                           \
        if (!OwnProcess::isChild()) {                                                              \
            QString childOutput;                                                                   \
            const bool childPassed = OwnProcess::runCurrentCaseInChild(&childOutput);              \
            QVERIFY2(childPassed,                                                                  \
                     qPrintable(QStringLiteral("in its own process:\n") + childOutput));           \
            return;                                                                                \
        }                                                                                          \
    } while (false)
