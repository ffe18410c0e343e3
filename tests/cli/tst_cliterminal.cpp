// fermlink-cli in a terminal window: standard output a pseudo-terminal of a
// given width, what the tool writes played onto a small terminal model, so
// that the tests look at what a user sees (one progress line redrawn in
// place, a station's table) rather than at the escape sequences.

#include "clifixture.h"
#include "terminalrun.h"
#include "terminalscreen.h"
#include "testimages.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

enum Status { Success = 0, DeviceFailure = 5 };

const char kUnitA[] = "155012345";
const char kUnitB[] = "155012346";
const char kUnitC[] = "155012347";
const QByteArray kCtrlC("\x03");

QString nameOf(const QString& serial)
{
    return QStringLiteral("NX-65 ORBIT ") + serial;
}

// A unit whose write takes seconds: paced at one report per USB frame.
QJsonObject slowUnit(const QString& serial)
{
    QJsonObject unit = CliFixture::analyzer(serial, ModelMagic::NX65BLE, 1, 7);
    unit.insert("paced", true);
    return unit;
}

// The texts the checks look for, in the language of a run.
struct Texts
{
    QString updated;    // an update's line once it is done
    QString passed;     // a station unit's result that passed
    QString failed;     // and one that failed
    QString running;    // in the station's status line while units are at work
    QString doneStatus; // the status line with two passed, one failed
    QString summaryTitle;
    QString summaryHeader; // the first column's
    QString summaryCounts;
    QString stopping; // the notice of a stop while a unit is written
};

Texts english()
{
    return {"updated to image.bin in",
            "updated",
            "failed:",
            " running | ",
            "waiting for units | 2 passed, 1 failed, 0 skipped",
            "Station summary:",
            "Unit",
            "2 passed, 0 current, 0 skipped, 1 failed;",
            "stopping: the running updates finish first"};
}

Texts japanese()
{
    return {QStringLiteral("で image.bin に更新しました"),
            QStringLiteral("更新済み"),
            QStringLiteral("失敗:"),
            QStringLiteral(" 台を更新中 | "),
            QStringLiteral("ユニットを待機中 | 成功 2、失敗 1、スキップ 0"),
            QStringLiteral("ステーションの結果:"),
            QStringLiteral("ユニット"),
            QStringLiteral("成功 2、最新 0、スキップ 0、失敗 1。"),
            QStringLiteral("終了します。実行中の更新が終わるまで待ちます")};
}

QStringList linesWith(const QStringList& lines, const QString& text)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

// Every line within the window: none ran past its last column.
QString overlong(const TerminalScreen& screen)
{
    if (screen.wraps() > 0)
        return QStringLiteral("%1 times text ran past column %2")
            .arg(screen.wraps())
            .arg(screen.columns());
    for (const QString& line : screen.lines()) {
        if (TerminalScreen::widthOf(line) > screen.columns())
            return QStringLiteral("wider than %1 columns: %2").arg(screen.columns()).arg(line);
    }
    return QString();
}

// What is wrong with the screen a run left: a sequence the terminal model
// does not know, or a line past the window's last column; empty when whole.
QString flawOf(const TerminalScreen& screen)
{
    return !screen.error().isEmpty() ? screen.error() : overlong(screen);
}

// Waits, with the event loop running (it reads the terminal), until the
// screen shows what `shows` looks for; false when the tool ended first or
// wrote something the terminal model does not know.
template <typename Check> bool waitForScreen(const TerminalRun& run, Check shows)
{
    const auto settled = [&] {
        const TerminalScreen screen = run.screen();
        return !screen.error().isEmpty() || shows(screen) || !run.running();
    };
    if (!QTest::qWaitFor(settled, CliFixture::kRunTimeoutMs))
        return false;
    const TerminalScreen screen = run.screen();
    return screen.error().isEmpty() && shows(screen);
}

// The station's table rows: the unit's serial number in the lines above
// the summary (the summary names the unit its own way).
QStringList tableRows(const QStringList& lines, const QString& serial, const QString& summaryTitle)
{
    const qsizetype summary = lines.indexOf(summaryTitle);
    return linesWith(summary < 0 ? lines : lines.mid(0, summary), QLatin1Char(' ') + serial);
}

} // namespace

class TestCliTerminal : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void updateRedrawsOneLinePerUnit_data();
    void updateRedrawsOneLinePerUnit();
    void stationDrawsATableOfUnits_data();
    void stationDrawsATableOfUnits();
    void stopWhileAUnitIsWrittenKeepsTheTableWhole();
    void stationTimeRunsWhileAUnitWaits();
    void warningsGoAboveTheStationsTable();
    void warningsGoAboveUpdatesLines();

private:
    void addLanguage(const QString& language, Texts* texts);
    QString writeImage(int payloadBytes)
    {
        return m_cli->writeFile(
            "image.bin",
            TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(payloadBytes, 7)));
    }
    std::unique_ptr<TerminalRun> start(const QStringList& arguments, int columns)
    {
        QString error;
        std::unique_ptr<TerminalRun> run = m_cli->startOnTerminal(arguments, columns, &error);
        if (!run)
            qWarning().noquote() << error;
        return run;
    }

    std::unique_ptr<CliFixture> m_cli;
};

void TestCliTerminal::init()
{
    m_cli = std::make_unique<CliFixture>();
}

void TestCliTerminal::cleanup()
{
    m_cli.reset();
}

void TestCliTerminal::addLanguage(const QString& language, Texts* texts)
{
    *texts = english();
    if (language == QLatin1String("ja")) {
        QVERIFY(m_cli->speakJapanese());
        *texts = japanese();
    }
}

void TestCliTerminal::updateRedrawsOneLinePerUnit_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("serials");
    QTest::newRow("100 columns") << "en" << 100 << QStringList{kUnitA};
    QTest::newRow("80 columns") << "en" << 80 << QStringList{kUnitA};
    QTest::newRow("Japanese, 80 columns") << "ja" << 80 << QStringList{kUnitA};
    QTest::newRow("--all, two at once") << "en" << 80 << QStringList{kUnitA, kUnitB};
}

// Units written while their lines are redrawn: the screen holds one line per
// unit, not one per progress report, and then the result (with --all, the
// summary table).
void TestCliTerminal::updateRedrawsOneLinePerUnit()
{
    QFETCH(QString, language);
    QFETCH(int, columns);
    QFETCH(QStringList, serials);
    Texts texts;
    addLanguage(language, &texts);
    for (const QString& serial : serials)
        m_cli->addHid(slowUnit(serial));
    const QString file = writeImage(48 * 1024);
    const bool all = serials.size() > 1;
    const QStringList device =
        all ? QStringList{"--all", "--jobs", QString::number(serials.size())} : serials;

    const auto run =
        start(QStringList{"update"} + device + QStringList{"--file", file, "--yes"}, columns);
    QVERIFY(run);
    // A unit's progress line: its name, then the columns (its other lines
    // say "<unit>: ..."), above the summary table of --all.
    const auto progressLines = [&texts](const QStringList& lines, const QString& serial) {
        QStringList found;
        for (const QString& line : lines) {
            if (line.startsWith(texts.summaryHeader + QLatin1Char(' ')))
                break;
            if (line.startsWith(nameOf(serial) + QLatin1Char(' ')))
                found.append(line);
        }
        return found;
    };
    const auto eachUnitOnce = [&](const QStringList& lines) {
        return std::all_of(serials.cbegin(), serials.cend(), [&](const QString& serial) {
            return progressLines(lines, serial).size() == 1;
        });
    };
    // Once a bar has begun to fill: one line per unit, however many reports
    // have come.
    QVERIFY2(waitForScreen(*run,
                           [&](const TerminalScreen& screen) {
                               const QStringList lines = screen.lines();
                               return std::any_of(lines.cbegin(), lines.cend(),
                                                  [](const QString& line) {
                                                      return line.contains(QLatin1Char('#'));
                                                  });
                           }),
             qPrintable(run->describe()));
    QVERIFY2(eachUnitOnce(run->screen().lines()), qPrintable(run->describe()));

    QCOMPARE(run->finish(), int(Success));
    const TerminalScreen screen = run->screen();
    QVERIFY2(flawOf(screen).isEmpty(), qPrintable(flawOf(screen) + "\n" + run->describe()));
    const QStringList lines = screen.lines();
    QVERIFY2(eachUnitOnce(lines), qPrintable(run->describe()));
    QVERIFY2(lines.size() <= 4 * serials.size(), qPrintable(run->describe()));
    const auto headerLine =
        std::find_if(lines.cbegin(), lines.cend(), [&texts](const QString& line) {
            return line.startsWith(texts.summaryHeader + QLatin1Char(' '));
        });
    const qsizetype header = headerLine == lines.cend() ? -1 : headerLine - lines.cbegin();
    QVERIFY2((header >= 0) == all, qPrintable(run->describe()));
    for (const QString& serial : serials) {
        // The bar is gone: the unit's result has taken its place.
        QVERIFY2(!progressLines(lines, serial).constFirst().contains(QLatin1Char('[')),
                 qPrintable(run->describe()));
        const QString result =
            all ? linesWith(lines.mid(header), nameOf(serial)).value(0)
                : linesWith(lines, nameOf(serial) + QStringLiteral(": ")).value(0);
        QVERIFY2(result.contains(all ? texts.passed : texts.updated), qPrintable(run->describe()));
    }

    // Drawn in place again and again: the stream holds bars of several fills.
    QSet<QString> bars;
    const QRegularExpression bar(QStringLiteral("\\[#*\\.*\\]"));
    for (const QRegularExpressionMatch& match : bar.globalMatch(QString::fromUtf8(run->output())))
        bars.insert(match.captured());
    QVERIFY2(bars.size() > 1, qPrintable(QStringList(bars.cbegin(), bars.cend()).join('\n')));
}

void TestCliTerminal::stationDrawsATableOfUnits_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("columns");
    QTest::newRow("100 columns") << "en" << 100;
    QTest::newRow("Japanese, 100 columns") << "ja" << 100;
    QTest::newRow("80 columns") << "en" << 80;
}

// Three units plugged in one after another, one of them failing its write:
// a line per unit and the status line while they are at work; then the
// finished units above, each once with its result, the counts, and on
// Ctrl-C the summary.
void TestCliTerminal::stationDrawsATableOfUnits()
{
    QFETCH(QString, language);
    QFETCH(int, columns);
    Texts texts;
    addLanguage(language, &texts);
    // The first is written for seconds: the others come while it is.
    m_cli->addHid(slowUnit(kUnitA));
    QJsonObject failing = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    failing.insert("plugAfterMs", 300);
    failing.insert("faults", QJsonObject{{"failWriteAtReport", 12}});
    m_cli->addHid(failing);
    QJsonObject third = CliFixture::analyzer(kUnitC, ModelMagic::NX65BLE, 1, 7);
    third.insert("plugAfterMs", 600);
    m_cli->addHid(third);
    const QString file = writeImage(128 * 1024);

    const auto run = start({"station", "--file", file}, columns);
    QVERIFY(run);
    const QStringList serials{kUnitA, kUnitB, kUnitC};
    const auto eachUnit = [&](const QStringList& lines, auto rowsAllowed) {
        return std::all_of(serials.cbegin(), serials.cend(), [&](const QString& serial) {
            return rowsAllowed(tableRows(lines, serial, texts.summaryTitle).size());
        });
    };
    const auto eachUnitOnce = [&](const QStringList& lines) {
        return eachUnit(lines, [](qsizetype rows) { return rows == 1; });
    };
    // All three have come while the first is written.
    QVERIFY2(waitForScreen(*run,
                           [&](const TerminalScreen& screen) {
                               const QStringList lines = screen.lines();
                               return eachUnit(lines, [](qsizetype rows) { return rows > 0; }) &&
                                      lines.value(lines.size() - 1).contains(texts.running);
                           }),
             qPrintable(run->describe()));
    QVERIFY2(eachUnitOnce(run->screen().lines()), qPrintable(run->describe()));
    QVERIFY2(overlong(run->screen()).isEmpty(),
             qPrintable(overlong(run->screen()) + "\n" + run->describe()));

    QVERIFY2(waitForScreen(*run,
                           [&](const TerminalScreen& screen) {
                               const QStringList lines = screen.lines();
                               return lines.value(lines.size() - 1) == texts.doneStatus;
                           }),
             qPrintable(run->describe()));
    QVERIFY2(eachUnitOnce(run->screen().lines()), qPrintable(run->describe()));
    run->type(kCtrlC);
    QCOMPARE(run->finish(), int(DeviceFailure));

    const TerminalScreen screen = run->screen();
    QVERIFY2(flawOf(screen).isEmpty(), qPrintable(flawOf(screen) + "\n" + run->describe()));
    const QStringList lines = screen.lines();
    QVERIFY2(eachUnitOnce(lines), qPrintable(run->describe()));
    for (const QString& serial : serials) {
        const QString row = tableRows(lines, serial, texts.summaryTitle).value(0);
        QVERIFY2(row.contains(serial == kUnitB ? texts.failed : texts.passed),
                 qPrintable(run->describe()));
    }
    // The summary below the table: every unit, and the counts.
    const qsizetype summary = lines.indexOf(texts.summaryTitle);
    QVERIFY2(summary > 0, qPrintable(run->describe()));
    const QStringList below = lines.mid(summary);
    for (const QString& serial : serials)
        QVERIFY2(linesWith(below, nameOf(serial)).size() == 1, qPrintable(run->describe()));
    QVERIFY2(below.value(below.size() - 1).startsWith(texts.summaryCounts),
             qPrintable(run->describe()));
}

// Ctrl-C while a unit is written: the station says it waits for the write,
// and that notice neither breaks the table nor is drawn over.
void TestCliTerminal::stopWhileAUnitIsWrittenKeepsTheTableWhole()
{
    constexpr int kColumns = 100;
    m_cli->addHid(slowUnit(kUnitA));
    const QString file = writeImage(96 * 1024);

    const auto run = start({"station", "--file", file}, kColumns);
    QVERIFY(run);
    const QString serial = QLatin1Char(' ') + QString(kUnitA);
    // Its bar is drawn: the write has begun, and takes a second or two.
    QVERIFY2(waitForScreen(*run,
                           [&](const TerminalScreen& screen) {
                               const QStringList rows = linesWith(screen.lines(), serial);
                               return std::any_of(rows.cbegin(), rows.cend(),
                                                  [](const QString& row) {
                                                      return row.contains(QLatin1Char('['));
                                                  });
                           }),
             qPrintable(run->describe()));
    run->type(kCtrlC);
    // The first stop lets the write finish; the station then ends by itself.
    QCOMPARE(run->finish(), int(Success));

    const TerminalScreen screen = run->screen();
    QVERIFY2(flawOf(screen).isEmpty(), qPrintable(flawOf(screen) + "\n" + run->describe()));
    const QStringList lines = screen.lines();
    const Texts texts = english();
    QVERIFY2(linesWith(lines, texts.stopping).size() == 1, qPrintable(run->describe()));
    const QStringList rows = tableRows(lines, kUnitA, texts.summaryTitle);
    QVERIFY2(rows.size() == 1 && rows.constFirst().contains(texts.passed),
             qPrintable(run->describe()));
    QVERIFY2(linesWith(lines, QStringLiteral("running |")).isEmpty(), qPrintable(run->describe()));
}

// A unit that takes seconds to come back in its bootloader: nothing about it
// changes meanwhile, but its time does, and its line shows it.
void TestCliTerminal::stationTimeRunsWhileAUnitWaits()
{
    constexpr int kColumns = 100;
    constexpr int kRebootMs = 2500;
    constexpr double kShownWhileWaitingSeconds = 1.0;
    QJsonObject unit = CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 7);
    unit.insert("rebootDelayMs", kRebootMs);
    m_cli->addHid(unit);
    const QString file = writeImage(4 * 1024);

    const auto run = start({"station", "--file", file}, kColumns);
    QVERIFY(run);
    const QString serial = QLatin1Char(' ') + QString(kUnitA);
    const QRegularExpression timeAtTheEnd(QStringLiteral("(\\d+\\.\\d) s$"));
    double longestBeforeTheWrite = -1;
    // Until its bar is drawn (or it has ended), the longest time its line showed.
    QVERIFY2(waitForScreen(*run,
                           [&](const TerminalScreen& screen) {
                               const QStringList rows = linesWith(screen.lines(), serial);
                               for (const QString& row : rows) {
                                   if (row.contains(QLatin1Char('[')) ||
                                       row.contains(english().passed))
                                       return true;
                                   const QRegularExpressionMatch time =
                                       timeAtTheEnd.match(row.trimmed());
                                   if (time.hasMatch())
                                       longestBeforeTheWrite = qMax(
                                           longestBeforeTheWrite, time.captured(1).toDouble());
                               }
                               return false;
                           }),
             qPrintable(run->describe()));
    QVERIFY2(longestBeforeTheWrite >= kShownWhileWaitingSeconds,
             qPrintable(QStringLiteral("%1 s at most\n").arg(longestBeforeTheWrite) +
                        run->describe()));
    run->type(kCtrlC);
    QCOMPARE(run->finish(), int(Success));
}

// A unit pulled while it is written makes the tool warn about the failed
// read while another unit's line is drawn: the warning goes above the table,
// as a finished unit's line does, and the table stays whole.
void TestCliTerminal::warningsGoAboveTheStationsTable()
{
    constexpr int kColumns = 100;
    const QString warning = QStringLiteral("Some read error");
    m_cli->addHid(slowUnit(kUnitA));
    QJsonObject pulled = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    pulled.insert("plugAfterMs", 300);
    // Pulled at its first write report, which is answered: the answer's read fails.
    pulled.insert("faults", QJsonObject{{"unplugAtReport", 2}});
    m_cli->addHid(pulled);
    const QString file = writeImage(96 * 1024);

    const auto run = start({"station", "--file", file}, kColumns);
    QVERIFY(run);
    const Texts texts = english();
    QVERIFY2(waitForScreen(*run,
                           [&](const TerminalScreen& screen) {
                               const QStringList lines = screen.lines();
                               return lines.value(lines.size() - 1).startsWith(
                                   QStringLiteral("waiting for units | 1 passed, 1 failed"));
                           }),
             qPrintable(run->describe()));
    run->type(kCtrlC);
    QCOMPARE(run->finish(), int(DeviceFailure));

    const TerminalScreen screen = run->screen();
    QVERIFY2(screen.error().isEmpty(), qPrintable(run->describe()));
    const QStringList lines = screen.lines();
    const QStringList warnings = linesWith(lines, warning);
    QVERIFY2(!warnings.isEmpty(), qPrintable(run->describe()));
    for (const QString& serial : {QString(kUnitA), QString(kUnitB)}) {
        const QStringList rows = tableRows(lines, serial, texts.summaryTitle);
        QVERIFY2(rows.size() == 1, qPrintable(run->describe()));
        QVERIFY2(!rows.constFirst().contains(warning), qPrintable(run->describe()));
        QVERIFY2(rows.constFirst().contains(serial == kUnitA ? texts.passed : texts.failed),
                 qPrintable(run->describe()));
    }
    // Nothing of the live block was left behind: no status line above the summary.
    QVERIFY2(linesWith(lines, QStringLiteral("running |")).isEmpty(), qPrintable(run->describe()));
}

// The same for update --all: a pulled unit's warning goes above the units'
// lines, which stay one per unit.
void TestCliTerminal::warningsGoAboveUpdatesLines()
{
    constexpr int kColumns = 100;
    const QString warning = QStringLiteral("Some read error");
    m_cli->addHid(slowUnit(kUnitA));
    QJsonObject pulled = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    pulled.insert("faults", QJsonObject{{"unplugAtReport", 2}});
    m_cli->addHid(pulled);
    const QString file = writeImage(48 * 1024);

    const auto run =
        start({"update", "--all", "--jobs", "2", "--file", file, "--yes"}, kColumns);
    QVERIFY(run);
    QCOMPARE(run->finish(), int(DeviceFailure));
    const TerminalScreen screen = run->screen();
    QVERIFY2(screen.error().isEmpty(), qPrintable(run->describe()));
    const QStringList lines = screen.lines();
    const qsizetype warningAt = lines.indexOf(QRegularExpression(QStringLiteral(".*") + warning));
    QVERIFY2(warningAt >= 0, qPrintable(run->describe()));
    for (const QString& serial : {QString(kUnitA), QString(kUnitB)}) {
        // Its line in the block, below the warning; the summary names it too.
        const QStringList unitLines = linesWith(lines, nameOf(serial) + QStringLiteral("  "));
        QVERIFY2(unitLines.size() == 2, qPrintable(run->describe()));
        QVERIFY2(lines.indexOf(unitLines.constFirst()) > warningAt, qPrintable(run->describe()));
        QVERIFY2(!unitLines.constFirst().contains(warning), qPrintable(run->describe()));
    }
}

QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cliterminal.moc"
