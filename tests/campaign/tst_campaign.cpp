#include "campaignplan.h"
#include "campaignrun.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Campaign;

Q_DECLARE_METATYPE(Campaign::Kind)
Q_DECLARE_METATYPE(Campaign::Fault)
Q_DECLARE_METATYPE(Campaign::Attempt)

namespace {

RunPlan planOf(Kind kind, const QList<Fault>& faults, int k = 3)
{
    RunPlan plan;
    plan.kind = kind;
    plan.payloadBytes = 3001;
    plan.payloadSeed = 7;
    for (Fault fault : faults) {
        DrawnFault drawn;
        drawn.fault = fault;
        drawn.k = k;
        plan.faults << drawn;
    }
    return plan;
}

// What a run did, for the message of a failed check.
QString verdictText(const RunPlan& plan, const Verdict& verdict)
{
    return describe(plan) + "\nrun: " + verdict.run.text() + "\nrecovery: " +
           verdict.recovery.text() + "\n" + verdict.violations.join('\n');
}

Attempt attemptOf(int status, bool holds, bool started, bool cameBack)
{
    Attempt attempt;
    attempt.status = status;
    attempt.holds = holds;
    attempt.started = started;
    attempt.cameBack = cameBack;
    attempt.elapsedMs = 1000;
    return attempt;
}

} // namespace

class TestCampaign : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void drawingReplaysAndStaysInTheSimulatorsReach();
    void realWaitsGoToTheFirstRunOfEachFault();
    void judgeNamesTheBrokenProperty_data();
    void judgeNamesTheBrokenProperty();
    void foundCases_data();
    void foundCases();
    void foundRuns_data();
    void foundRuns();

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};

void TestCampaign::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
}

void TestCampaign::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

// A run is its seed and index: drawn twice it is the same run, whatever was
// drawn before; the faults are ones the simulated kind can show, at most two,
// never two of one knob; over a campaign every kind and every fault comes up.
void TestCampaign::drawingReplaysAndStaysInTheSimulatorsReach()
{
    constexpr int kRuns = 3000;
    QSet<int> kinds;
    QSet<int> faults;
    QList<QString> firstSeed;
    for (int index = 0; index < kRuns; ++index) {
        const RunPlan plan = draw(4242, index);
        QCOMPARE(describe(draw(4242, index)), describe(plan));
        firstSeed << describe(plan);
        kinds.insert(int(plan.kind));
        QVERIFY(plan.faults.size() <= 2);
        QVERIFY(!plan.inBootloader || canStartInBootloader(plan.kind));
        QVERIFY(plan.payloadBytes % 512 != 0);
        for (const DrawnFault& fault : plan.faults) {
            QVERIFY2(faultsOf(plan.kind).contains(fault.fault), qPrintable(describe(plan)));
            faults.insert(int(fault.fault));
        }
        if (plan.faults.size() == 2)
            QVERIFY2(plan.faults.at(0).fault != plan.faults.at(1).fault,
                     qPrintable(describe(plan)));
    }
    QCOMPARE(kinds.size(), kKindCount);
    QCOMPARE(faults.size(), kFaultCount);
    int same = 0;
    for (int index = 0; index < 100; ++index)
        same += describe(draw(4243, index)) == firstSeed.at(index) ? 1 : 0;
    QVERIFY(same < 10);
}

void TestCampaign::realWaitsGoToTheFirstRunOfEachFault()
{
    constexpr int kRuns = 400;
    const QList<int> chosen = realWaitRuns(99, kRuns);
    QSet<int> seen;
    for (int index = 0; index < kRuns; ++index) {
        const RunPlan plan = draw(99, index);
        bool bringsANewFault = false;
        for (const DrawnFault& fault : plan.faults) {
            bringsANewFault = bringsANewFault || !seen.contains(int(fault.fault));
            seen.insert(int(fault.fault));
        }
        QCOMPARE(chosen.contains(index), bringsANewFault);
    }
    QCOMPARE(seen.size(), kFaultCount);
}

void TestCampaign::judgeNamesTheBrokenProperty_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QString>("violation"); // empty: none

    const Kind hid = Kind::HidOnePass;
    const QList<Fault> none;
    QTest::newRow("updated") << hid << none << attemptOf(0, true, true, true) << QString();
    QTest::newRow("exit 0, image not held") << hid << QList<Fault>{Fault::Unplug}
                                            << attemptOf(0, false, false, false) << "false success";
    QTest::newRow("exit 0, not back") << hid << QList<Fault>{Fault::NoRestart}
                                      << attemptOf(0, true, true, false) << "false success";
    QTest::newRow("exit 0, written but not started")
        << Kind::Nx40Vorn << QList<Fault>{Fault::CheckSilent} << attemptOf(0, true, false, false)
        << "false success";
    QTest::newRow("converter's analyzer: held is updated") << Kind::Nx260 << none << [] {
        Attempt attempt = attemptOf(0, true, false, false);
        attempt.watched = false;
        return attempt;
    }() << QString();
    // Found by seed 84910757, run 190: its last return code garbled, an
    // NX-260 cannot tell the program the write went through.
    QTest::newRow("converter's analyzer, last answer garbled: failure is honest")
        << Kind::Nx260 << QList<Fault>{Fault::Garbled} << [] {
               Attempt attempt = attemptOf(5, true, false, false);
               attempt.watched = false;
               return attempt;
           }() << QString();
    QTest::newRow("converter's analyzer, answers whole: failure is wrong")
        << Kind::Nx260 << QList<Fault>{Fault::LateInside} << [] {
               Attempt attempt = attemptOf(5, true, false, false);
               attempt.watched = false;
               return attempt;
           }() << "updated unit reported as a failure";
    QTest::newRow("late unit failed") << hid << QList<Fault>{Fault::LateOutside}
                                      << attemptOf(5, false, false, false) << QString();
    QTest::newRow("late unit as a refused image")
        << hid << QList<Fault>{Fault::LateOutside} << attemptOf(4, false, false, false)
        << "reported as a refused image";
    QTest::newRow("refused image as a device failure")
        << hid << QList<Fault>{Fault::RefusedImage} << attemptOf(5, false, false, false)
        << "a refused image reported as exit 5";
    QTest::newRow("refused image behind a unit that never reset")
        << hid << QList<Fault>{Fault::RefusedImage, Fault::NoReset}
        << attemptOf(5, false, false, false) << QString();
    QTest::newRow("refused image, fault later in the write")
        << Kind::Nx40Vorn << QList<Fault>{Fault::RefusedImage, Fault::StopAfterK}
        << attemptOf(5, false, false, false) << "a refused image reported as exit 5";
    QTest::newRow("refused image, return codes late in the write")
        << Kind::Nx260 << QList<Fault>{Fault::RefusedImage, Fault::LateOutside}
        << attemptOf(5, false, false, false) << "a refused image reported as exit 5";
    QTest::newRow("refused image behind a late information answer")
        << hid << QList<Fault>{Fault::RefusedImage, Fault::LateOutside}
        << attemptOf(5, false, false, false) << QString();
    QTest::newRow("answers 50 ms late failed the run")
        << hid << QList<Fault>{Fault::LateInside} << attemptOf(5, false, false, false)
        << "within the protocol's tolerances";
    QTest::newRow("not back") << hid << QList<Fault>{Fault::NoRestart}
                              << attemptOf(7, true, true, false) << QString();
    QTest::newRow("exit 7 for an unwritten unit")
        << hid << QList<Fault>{Fault::Unplug} << attemptOf(7, false, false, false) << "exit 7";
    QTest::newRow("exit 7 for a unit that came back")
        << hid << QList<Fault>{Fault::NoRestart} << attemptOf(7, true, true, true) << "exit 7";
    QTest::newRow("updated unit as a failure")
        << hid << QList<Fault>{Fault::CheckSilent} << attemptOf(5, true, true, true)
        << "updated unit reported as a failure";
    QTest::newRow("too long") << hid << none << [] {
        Attempt attempt = attemptOf(0, true, true, true);
        attempt.elapsedMs = 60000;
        return attempt;
    }() << "beyond the bound";
    QTest::newRow("hang") << hid << none << [] {
        Attempt attempt;
        attempt.ended = false;
        return attempt;
    }() << "hang";
}

void TestCampaign::judgeNamesTheBrokenProperty()
{
    QFETCH(Kind, kind);
    QFETCH(QList<Fault>, faults);
    QFETCH(Attempt, attempt);
    QFETCH(QString, violation);
    const QStringList violations = judge(planOf(kind, faults), attempt, 30000);
    if (violation.isEmpty()) {
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
        return;
    }
    QVERIFY2(violations.join('\n').contains(violation), qPrintable(violations.join('\n')));
}

void TestCampaign::foundCases_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<bool>("inBootloader");

    // A HID bootloader whose information answer comes after the wait for it
    // was once told as a refused image.
    QTest::newRow("HID, information answer beyond its wait")
        << Kind::HidOnePass << QList<Fault>{Fault::LateOutside} << false;
    QTest::newRow("HID in its bootloader, information answer beyond its wait")
        << Kind::HidOnePass << QList<Fault>{Fault::LateOutside} << true;
    // Written and started from its bootloader, its application answers
    // nothing: not back, as the tool says (exit 7), though it runs.
    QTest::newRow("NX-40 VORN met in its bootloader, its application mute")
        << Kind::Nx40Vorn << QList<Fault>{Fault::NoReset} << true;
    // Its write stopped at the first block's return code; the unit still
    // took bytes as image data when the recovery run began, and that run
    // failed on the return code that ended the old write.
    QTest::newRow("NX-260, answers stop in the write")
        << Kind::Nx260 << QList<Fault>{Fault::StopAfterK} << false;
    // Its return codes came after the wait; the last of them reached the
    // recovery run beside the code that ended the old write.
    QTest::newRow("NX-260, answers beyond the wait in the write")
        << Kind::Nx260 << QList<Fault>{Fault::LateOutside} << false;
}

// Runs campaigns have failed: each must now keep every property, and its
// recovery run succeed.
// Runs of long campaigns that broke a property, replayed from their seed:
// the plan must still be drawn as it was, and keep every property now.
void TestCampaign::foundRuns_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<int>("run");
    QTest::addColumn<QString>("plan");
    // Noise after its information record reached the next request, and the
    // record read from it named another model: told as a refused image.
    QTest::newRow("NX-260 in its bootloader, noise after its record")
        << quint64(2040377238) << 2634
        << QStringLiteral("NX-260 ORBIT (FTDI); in bootloader; paced; 3321 bytes; "
                          "faults: [line noise at 7 (form 3)]");
    // Unplugged at the first report of its second pass: plugged in again, the
    // simulated bootloader still waited for that pass and took the recovery
    // run's first pass for it (a power cycle had not cleared it).
    QTest::newRow("HID two-pass unplugged as its second pass began")
        << quint64(617825547) << 166
        << QStringLiteral("HID analyzer two-pass; in application; 2153 bytes; "
                          "faults: [unplugged at 6]");
}

void TestCampaign::foundRuns()
{
    QFETCH(quint64, seed);
    QFETCH(int, run);
    QFETCH(QString, plan);
    const RunPlan drawn = draw(seed, run);
    QCOMPARE(describe(drawn), plan);
    const Verdict verdict = execute(drawn);
    QVERIFY2(verdict.violations.isEmpty(), qPrintable(verdictText(drawn, verdict)));
}

void TestCampaign::foundCases()
{
    QFETCH(Kind, kind);
    QFETCH(QList<Fault>, faults);
    QFETCH(bool, inBootloader);
    RunPlan plan = planOf(kind, faults, 1);
    plan.inBootloader = inBootloader;
    const Verdict verdict = execute(plan);
    QVERIFY2(verdict.violations.isEmpty(), qPrintable(verdictText(plan, verdict)));
}

QTEST_GUILESS_MAIN(TestCampaign)
#include "tst_campaign.moc"
