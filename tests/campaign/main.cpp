// The fault campaign: from a seed, N update runs over every kind of unit the
// simulators know, each with zero, one or two faults, each judged from what
// the simulated unit holds. Every run is a child process of its own (this
// program with --child), so a crash, a sanitizer report or a hang shows as
// that run's failure and the runs cannot disturb each other.
//
//   fermlink-campaign --runs 300 [--seed S] [--jobs 2] [--real-waits]
//   fermlink-campaign --seed S --run K [--real-waits]     replays run K
//
// One line per failing run, with the line that replays it; the last line
// has the counts.

#include "campaignplan.h"
#include "campaignrun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using namespace Campaign;

// A child's time to start and end on a loaded, sanitized machine, beyond its runs' bounds.
constexpr int kChildOverheadMs = 30000;
// Also returned when no working directory can be made. In that case the child prints no violation
// line, so the parent reports "ended with 1".
constexpr int kExitViolation = 1;
// Kept apart from 1 so that the parent can name a hang even when the child printed no violation
// line.
constexpr int kExitHang = 3;

// --- the child: one run ------------------------------------------------------------

int runChild(const RunPlan& plan, QTextStream& out)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "cannot make a working directory\n";
        return kExitViolation;
    }
    // The tool's unit locks and history stay in the run's own folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("runtime"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));

    // Flushed before the run starts, so that plan and bound are already with the parent if the
    // child crashes or is killed during execute().
    out << "plan: " << describe(plan) << "\n";
    out << "bound: " << boundMs(plan) << " ms\n";
    out.flush();
    const Verdict verdict = execute(plan);
    // judgeChild() finds these lines by their prefixes "status ", "run: ", "recovery: " and
    // "violation: ", so a changed wording here must be changed there too. The status is the first
    // run's, not the recovery run's.
    out << "status " << verdict.run.status << "\n";
    out << "run: " << verdict.run.text() << "\n";
    if (verdict.recovered)
        out << "recovery: " << verdict.recovery.text() << "\n";
    for (const QString& violation : verdict.violations)
        out << "violation: " << violation << "\n";
    // _Exit below runs no destructors and writes out no stdio buffers. The stream's text must
    // reach stdout here, and stdout be flushed after it, or the parent would miss the verdict.
    out.flush();
    if (!verdict.run.ended || (verdict.recovered && !verdict.recovery.ended)) {
        // A session still waiting on its unit cannot be taken down cleanly.
        std::fflush(stdout);
        std::_Exit(kExitHang);
    }
    return verdict.violations.isEmpty() ? 0 : kExitViolation;
}

// --- the parent: many runs, a few at a time ------------------------------------------

struct Tally
{
    int runs = 0;
    int failed = 0;
    QMap<int, int> statuses; // exit status of the first run -> count
};

// A QMap iterates in key order, so {5: 1, 0: 3} reads "exit 0: 3, exit 5: 1".
QString statusesText(const QMap<int, int>& statuses)
{
    QStringList parts;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        parts << QStringLiteral("exit %1: %2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

// What in a child's error output means it is not sound.
bool sanitizerReport(const QString& err)
{
    // Matched in the text because the exit code alone is not enough: UndefinedBehaviorSanitizer,
    // whose lines hold "runtime error:", by default reports and lets the program go on to a normal
    // exit.
    return err.contains(QLatin1String("ERROR: AddressSanitizer")) ||
           err.contains(QLatin1String("ERROR: LeakSanitizer")) ||
           err.contains(QLatin1String("runtime error:")) ||
           err.contains(QLatin1String("WARNING: ThreadSanitizer"));
}

// Works through a list of run indices with at most m_jobs child processes at a time. Everything
// happens on the event loop's thread: startMore() fills the free slots, each child's finished
// signal leads to judgeChild() and back to startMore(), and the last one leads to finish(). The
// counters therefore need no lock.
class CampaignRunner : public QObject
{
public:
    CampaignRunner(QTextStream& out, quint64 seed, QList<int> runs, int jobs,
                   const QSet<int>& realWaits, bool verbose)
        : m_out(out), m_seed(seed), m_pending(std::move(runs)), m_jobs(jobs),
          m_realWaits(realWaits), m_verbose(verbose)
    {
    }

    int exec()
    {
        m_clock.start();
        // Put off until the event loop runs. With no runs at all startMore() goes straight to
        // finish(), and its QCoreApplication::exit() would have no effect before exec().
        QTimer::singleShot(0, this, [this] { startMore(); });
        return QCoreApplication::exec();
    }

private:
    void startMore()
    {
        while (m_running < m_jobs && !m_pending.isEmpty())
            start(m_pending.takeFirst());
        // Both conditions are needed: an empty list alone still leaves children running whose
        // results are not yet counted.
        if (m_running == 0 && m_pending.isEmpty())
            finish();
    }

    // Draws the same plan the child will draw from the seed and index. Real waits are no part of
    // the draw's input and are set afterwards; they must match the flag given to the child, since
    // the time limit is worked out from this plan.
    RunPlan planOf(int index) const
    {
        RunPlan plan = draw(m_seed, index);
        plan.realWaits = m_realWaits.contains(index);
        return plan;
    }

    // For seed 42, run 7 with real waits this gives "fermlink-campaign --seed 42 --run 7
    // --real-waits".
    QString replayLine(const RunPlan& plan) const
    {
        return QStringLiteral("fermlink-campaign --seed %1 --run %2%3")
            .arg(plan.seed)
            .arg(plan.index)
            .arg(plan.realWaits ? QStringLiteral(" --real-waits") : QString());
    }

    void start(int index)
    {
        const RunPlan plan = planOf(index);
        auto* child = new QProcess(this);
        // Only seed and index are handed over, not the plan: this relies on draw() giving the same
        // plan in both processes.
        QStringList arguments{QStringLiteral("--child"), QStringLiteral("--seed"),
                              QString::number(m_seed), QStringLiteral("--run"),
                              QString::number(index)};
        if (plan.realWaits)
            arguments << QStringLiteral("--real-waits");
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments(arguments);
        ++m_running;
        // Twice the bound: the run and its recovery run.
        auto* limit = new QTimer(child);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, child, [child, limit] {
            // Noted on the timer before the kill, so that the finished handler can tell this kill
            // from a crash of the child's own.
            limit->setProperty("fired", true);
            child->kill();
        });
        // The plan is captured by value because start() has long returned when the child ends.
        connect(child, &QProcess::finished, this, [this, child, plan, limit] {
            limit->stop();
            judgeChild(*child, plan, limit->property("fired").toBool());
            // Not deleted directly, as this runs inside the child's own signal. The timer is its
            // child object and goes with it.
            child->deleteLater();
            // The slot must be free before startMore() looks, or no further run would take it and
            // finish() would not be reached after the last one.
            --m_running;
            startMore();
        });
        child->start();
        // With a bound of 10000 ms the child gets 2 * 10000 + 30000 = 50000 ms.
        limit->start(2 * boundMs(plan) + kChildOverheadMs);
    }

    void judgeChild(QProcess& child, const RunPlan& plan, bool killed)
    {
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QStringList problems;
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("violation: ")))
                problems << line.mid(11);
        }
        // The order matters: a killed child can also show as a crash, so the kill is asked about
        // first. The two exit code cases add a problem only when no violation line has already
        // told the reason.
        if (killed)
            problems << QStringLiteral("hang: killed at twice its bound");
        else if (child.exitStatus() != QProcess::NormalExit)
            problems << QStringLiteral("crashed");
        else if (child.exitCode() == kExitHang && problems.isEmpty())
            problems << QStringLiteral("hang");
        else if (child.exitCode() != 0 && problems.isEmpty())
            problems << QStringLiteral("ended with %1").arg(child.exitCode());
        // Checked whatever the exit code was, so a run that kept every property still fails on a
        // report.
        if (sanitizerReport(err))
            problems << QStringLiteral("sanitizer report");

        // Stays -1 when the child ended before printing its status; such runs are counted under
        // "exit -1".
        int status = -1;
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("status ")))
                status = line.mid(7).toInt();
        }
        const bool failed = !problems.isEmpty();
        count(m_byKind[kindName(plan.kind)], status, failed);
        if (plan.faults.isEmpty())
            count(m_byFault[QStringLiteral("(no fault)")], status, failed);
        // A run with two faults counts under each of them, so the runs in the fault table can add
        // up to more than the campaign's total.
        for (const DrawnFault& fault : plan.faults)
            count(m_byFault[faultName(fault.fault)], status, failed);
        count(m_all, status, failed);

        if (failed) {
            m_out << "FAIL seed " << plan.seed << " run " << plan.index << ": " << describe(plan)
                  << " -- " << problems.join(QStringLiteral("; "))
                  << " -- replay: " << replayLine(plan) << "\n";
        }
        if (m_verbose) {
            m_out << output << err;
        } else if (failed) {
            // What the run and its recovery did; the child's log only where
            // a sanitizer spoke in it.
            for (const QString& line : output.split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("run: ")) ||
                    line.startsWith(QLatin1String("recovery: ")))
                    m_out << "    " << line << "\n";
            }
            if (sanitizerReport(err))
                m_out << err;
        }
        // Shows each result as it comes, also when the output goes to a pipe or a file.
        m_out.flush();
    }

    static void count(Tally& tally, int status, bool failed)
    {
        ++tally.runs;
        tally.failed += failed ? 1 : 0;
        // A status not met before starts at 0, the value QMap's operator[] inserts.
        ++tally.statuses[status];
    }

    void finish()
    {
        const qint64 seconds = m_clock.elapsed() / 1000;
        // For a single run, as in a replay, the tables would only repeat the last line.
        if (m_all.runs > 1) {
            m_out << "by kind:\n";
            for (auto it = m_byKind.cbegin(); it != m_byKind.cend(); ++it)
                m_out << "  " << it->first << ": " << it->second.runs << " runs, "
                      << it->second.failed << " failed (" << statusesText(it->second.statuses)
                      << ")\n";
            m_out << "by fault:\n";
            for (auto it = m_byFault.cbegin(); it != m_byFault.cend(); ++it)
                m_out << "  " << it->first << ": " << it->second.runs << " runs, "
                      << it->second.failed << " failed (" << statusesText(it->second.statuses)
                      << ")\n";
        }
        m_out << "campaign seed " << m_seed << ": " << m_all.runs << " runs, "
              << m_all.runs - m_all.failed << " passed, " << m_all.failed << " failed, "
              << m_realWaits.size() << " with real waits, " << seconds << " s\n";
        m_out.flush();
        // Ends the loop, so exec() returns this value as the program's exit status: 0 only if no
        // run failed.
        QCoreApplication::exit(m_all.failed == 0 ? 0 : 1);
    }

    // Held by reference: the stream must outlive the runner.
    QTextStream& m_out;
    quint64 m_seed;
    // Taken from the front, so the list's order is the order in which runs start.
    QList<int> m_pending;
    int m_jobs;
    QSet<int> m_realWaits;
    bool m_verbose;
    int m_running = 0;
    QElapsedTimer m_clock;
    Tally m_all;
    std::map<QString, Tally> m_byKind;
    std::map<QString, Tally> m_byFault;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fault campaign: random faults against simulated units."));
    parser.addHelpOption();
    const QCommandLineOption seedOption(
        QStringLiteral("seed"), QStringLiteral("The campaign's seed."), QStringLiteral("S"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("How many runs."),
                                        QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption runOption(QStringLiteral("run"),
                                       QStringLiteral("Only run K (a replay), with its output."),
                                       QStringLiteral("K"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"),
                                        QStringLiteral("Runs at the same time."),
                                        QStringLiteral("J"), QStringLiteral("2"));
    const QCommandLineOption realWaitsOption(
        QStringLiteral("real-waits"),
        QStringLiteral("With --runs: the first run of each fault kind keeps the protocols' "
                       "real waits. With --run: that run keeps them."));
    QCommandLineOption hiddenChild(QStringLiteral("child"));
    hiddenChild.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
        {seedOption, runsOption, runOption, jobsOption, realWaitsOption, hiddenChild});
    parser.process(app);

    // A seed drawn here is below 1000000000; the campaign prints it at its start and end so that
    // the runs can be drawn again.
    const quint64 seed = parser.isSet(seedOption)
                             ? parser.value(seedOption).toULongLong()
                             : QRandomGenerator::system()->generate64() % 1000000000ULL;
    const bool realWaits = parser.isSet(realWaitsOption);

    // Handled before anything is printed, so the child's output holds only what runChild() writes.
    if (parser.isSet(hiddenChild)) {
        RunPlan plan = draw(seed, parser.value(runOption).toInt());
        plan.realWaits = realWaits;
        return runChild(plan, out);
    }

    out << shortWaitsText() << "\n";
    if (parser.isSet(runOption)) {
        const int index = parser.value(runOption).toInt();
        // One job, and verbose: the child's whole output is shown even when the run passes.
        CampaignRunner campaign(out, seed, {index}, 1, realWaits ? QSet<int>{index} : QSet<int>(),
                                true);
        return campaign.exec();
    }
    const int runs = parser.value(runsOption).toInt();
    QList<int> indices;
    for (int i = 0; i < runs; ++i)
        indices << i;
    QSet<int> chosen;
    if (realWaits) {
        const QList<int> first = realWaitRuns(seed, runs);
        // The list keeps the order for the loop below; the set serves the lookup by index in
        // planOf().
        chosen = QSet<int>(first.cbegin(), first.cend());
        // The long runs first: they overlap the short ones instead of ending the campaign.
        for (auto it = first.crbegin(); it != first.crend(); ++it) {
            // Going backwards while prepending keeps the chosen runs in their order: with 2 and 5
            // chosen out of 0 to 6, the list becomes 5 0 1 2 3 4 6, then 2 5 0 1 3 4 6.
            indices.removeOne(*it);
            indices.prepend(*it);
        }
    }
    out << "campaign seed " << seed << ": " << runs << " runs, " << parser.value(jobsOption)
        << " at a time\n";
    out.flush();
    // At least one job: with 0, startMore() would start nothing while runs are pending, and the
    // event loop would never end.
    CampaignRunner campaign(out, seed, indices, qMax(1, parser.value(jobsOption).toInt()), chosen,
                            false);
    return campaign.exec();
}
