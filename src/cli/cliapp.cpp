/*
 * Turns a command line into the work of one command and an exit status. Usage is checked in full
 * before a device or the firmware service is touched, so a mistyped option cannot leave a unit
 * half way through. fetch, station and history then fill an options struct for a class of their
 * own, while info, latest, update and the device part of check put jobs into a batch and read the
 * results back from them. update narrows its list of jobs phase by phase; the batch keeps the
 * dropped ones, and m_current and m_declined record why some were dropped, so that finishUpdate
 * can report on every unit and choose the status.
 */
#include "cliapp.h"

#include "core/historyplace.h"
#include "core/proxysettings.h"
#include "core/runlog.h"

#include "bundlefetch.h"
#include "confirmation.h"
#include "console.h"
#include "core/firmwareimage.h"
#include "devicecatalog.h"
#include "engine/historyrecorder.h"
#include "exitstatus.h"
#include "historycommand.h"
#include "station.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <limits>

namespace {

const char kToolName[] = "fermlink-cli";
// Columns of the summary after an update: unit, from, to, result (and time).
const QList<int> kSummaryWidths = {28, 8, 18, 24};

// Options each command takes; any other given option is a usage error.
const QHash<QString, QStringList>& commandOptions()
{
    // The keys double as the list of known commands: run() refuses a command that has no entry
    // here. Names are the long ones, because misplacedOptions() translates short names before it
    // looks them up. help and version are absent since run() answers them before this table is
    // consulted.
    static const QHash<QString, QStringList> options = {
        {"list", {"json"}},
        {"info", {"json", "port"}},
        {"check", {"json", "device", "port"}},
        {"latest", {"json", "port", "server", "proxy"}},
        {"update",
         {"json", "quiet", "port", "server", "proxy", "file", "latest", "bundle", "yes", "all",
          "jobs", "force", "history"}},
        {"station",
         {"json", "quiet", "port", "server", "proxy", "file", "latest", "bundle", "jobs", "force",
          "history"}},
        {"fetch", {"json", "server", "proxy", "to", "attached"}},
        {"history", {"json", "csv", "since", "station", "failed", "local", "history"}},
    };
    return options;
}

// Positional arguments after the command: DEVICE or FILE, at most one.
int argumentsOf(const QString& command)
{
    // history's SERIAL is optional, like DEVICE with update --all.
    if (command == QLatin1String("fetch"))
        return std::numeric_limits<int>::max(); // MODEL...
    // This is an upper limit only. A missing DEVICE or FILE is reported later in run(), where it
    // is known whether --port or --all stands in for it.
    return command == QLatin1String("list") || command == QLatin1String("station") ? 0 : 1;
}

// Pads to eight digits, so 0xbeef becomes "0x0000beef". toUpper() also raises the x of the prefix,
// giving "0X0000BEEF", and the final replace puts it back: "0x0000BEEF".
QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

} // namespace

// The descriptions given here are also what helpText() prints, so each text is written once. The
// default "1" of --jobs makes jobs() return 1 when the option is absent; station() must therefore
// ask isSet() before it uses the value, or its own default would never apply.
CliApp::CliApp(bool outputRedraws)
    : m_help({"h", "help"}, tr("Shows this help.")),
      m_version({"v", "version"}, tr("Shows the version of the tool.")),
      m_json("json", tr("Prints JSON: one object per line.")),
      m_quiet({"q", "quiet"}, tr("update: prints only errors and the summary.")),
      m_port("port", tr("The serial device on port <path>, instead of DEVICE."), "path"),
      m_device("device", tr("check: also checks the image against <device>."), "device"),
      m_server("server", tr("The firmware service at <url> instead of the one in sets.ini."),
               "url"),
      m_proxy("proxy",
              tr("Reaches the firmware service through the HTTP proxy at <url> "
                 "(http://[user[:password]@]host:port), or directly with \"none\", instead of "
                 "the proxy of sets.ini or the system."),
              "url"),
      m_file("file", tr("update: writes the image in <file>."), "file"),
      m_latest("latest", tr("update: writes the latest image the firmware service offers.")),
      m_bundle("bundle",
               tr("update, station: writes the image the bundle in <dir> holds for the unit's "
                  "model."),
               "dir"),
      m_to("to", tr("fetch: the bundle folder <dir> the images are written into."), "dir"),
      m_attached("attached", tr("fetch: the images for the attached units.")),
      m_yes({"y", "yes"}, tr("update: does not ask before writing.")),
      m_all("all", tr("update: updates every attached device the image fits.")),
      m_jobs({"j", "jobs"},
             tr("update --all: updates up to <n> devices at once (default 1; station: 4)."), "n",
             "1"),
      m_force("force", tr("station, update --bundle: writes units that already run the offered "
                          "version.")),
      m_history("history",
                tr("The shared history database at <url> (postgresql://user@host[:port]/database) "
                   "instead of the one in sets.ini."),
                "url"),
      m_since("since", tr("history: the attempts from <date> on (YYYY-MM-DD, or with a time)."),
              "date"),
      m_stationName("station", tr("history: the attempts of station <name>."), "name"),
      m_failed("failed", tr("history: only the attempts that failed or did not finish.")),
      m_csv("csv", tr("history: prints CSV with a header line.")),
      m_local("local", tr("history: reads this station's own history, not the shared one.")),
      m_outputRedraws(outputRedraws)
{
    m_parser.setApplicationDescription(tr("Updates the firmware of Korvelant devices."));
    // Makes "-json" mean --json; by default the parser would read it as the separate short options
    // j, s, o and n.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_help,        m_version, m_json,   m_quiet,  m_port,    m_device,
                         m_server,      m_proxy,   m_file,   m_latest, m_bundle,  m_to,
                         m_attached,    m_yes,     m_all,    m_jobs,   m_force,   m_history,
                         m_since,       m_stationName, m_failed, m_csv, m_local});
    m_parser.addPositionalArgument(
        "command", tr("list, info, check, latest, fetch, update, station or history."),
        "command [argument]");
}

QString CliApp::helpText() const
{
    // Each arg() call fills the lowest placeholders still open: the first takes %1 to %9, the
    // second %10 to %18, the third %19 to %24. The proxy text comes last in the third call and so
    // is %24, although its line stands between %8 and %9. A new option needs the next free number
    // and a place at the end of the last call. A description must not contain a percent sign
    // followed by a digit, as a later call would replace it.
    return tr("Usage: %1 [options] command [argument]\n"
              "Updates the firmware of Korvelant devices.\n"
              "\n"
              "Commands:\n"
              "  list [--json]                  the attached devices\n"
              "  info DEVICE [--json]           puts the device into its bootloader and shows\n"
              "                                 what it reports\n"
              "  check FILE [--device DEVICE]   checks an image file and, with a device,\n"
              "                                 whether it fits that device\n"
              "  latest DEVICE [--server URL]   the version the firmware service offers\n"
              "  fetch (MODEL... | --attached) --to DIR\n"
              "                                 writes the newest image of each model into\n"
              "                                 the bundle folder DIR, for use without Internet\n"
              "  update DEVICE (--file FILE | --latest | --bundle DIR) [--yes] [--force]\n"
              "                                 writes the image into the device\n"
              "  update --all (--file FILE | --latest | --bundle DIR) [--yes] [--jobs N]\n"
              "                                 updates every attached device the image fits\n"
              "  station (--file FILE | --latest | --bundle DIR) [--jobs N] [--port PATH]...\n"
              "          [--force]\n"
              "                                 updates every unit as it is plugged in, until\n"
              "                                 Ctrl-C; then prints a summary\n"
              "  history [SERIAL] [--since DATE] [--station NAME] [--failed]\n"
              "          [--json | --csv] [--local]\n"
              "                                 the recorded update attempts, newest first\n"
              "\n"
              "DEVICE is a serial number, an index from \"list\", or --port PATH for a\n"
              "serial device on a given port. MODEL is a model as the firmware service\n"
              "names it (nx65orbit) or as the wizard shows it (\"NX-65 ORBIT\"). With\n"
              "--bundle a unit already running the bundle's version is left as it is.\n"
              "\n"
              "Options:\n"
              "  -h, --help          %2\n"
              "  -v, --version       %3\n"
              "  --json              %4\n"
              "  -q, --quiet         %5\n"
              "  --port <path>       %6\n"
              "  --device <device>   %7\n"
              "  --server <url>      %8\n"
              "  --proxy <url>       %24\n"
              "  --file <file>       %9\n"
              "  --latest            %10\n"
              "  --bundle <dir>      %11\n"
              "  --to <dir>          %12\n"
              "  --attached          %13\n"
              "  -y, --yes           %14\n"
              "  --all               %15\n"
              "  -j, --jobs <n>      %16\n"
              "  --force             %17\n"
              "  --history <url>     %18\n"
              "  --since <date>      %19\n"
              "  --station <name>    %20\n"
              "  --failed            %21\n"
              "  --csv               %22\n"
              "  --local             %23\n"
              "\n"
              "Exit status:\n"
              "  0    success (also: a unit found current and left alone)\n"
              "  2    usage error\n"
              "  3    no such device (history: no attempt recorded for SERIAL)\n"
              "  4    image refused (image check failed, the image does not fit, or the\n"
              "       bundle is refused or holds no image for the unit)\n"
              "  5    device or bootloader failure (fetch: the bundle cannot be written)\n"
              "  6    network failure (firmware service unreachable or offers no image)\n"
              "  7    written, but the device did not come back running its new firmware\n"
              "       in time (15 s; the \"restartWaitSeconds\" device setting)\n"
              "  8    history: no history database can be read\n"
              "  130  stopped by the user (Ctrl-C); the device stays in its bootloader\n"
              "With --all, station and fetch, the status of the first device or model\n"
              "that failed. station ends on Ctrl-C, SIGTERM or SIGHUP.\n")
        .arg(QString::fromLatin1(kToolName), m_help.description(), m_version.description(),
             m_json.description(), m_quiet.description(), m_port.description(),
             m_device.description(), m_server.description(), m_file.description())
        .arg(m_latest.description(), m_bundle.description(), m_to.description(),
             m_attached.description(), m_yes.description(), m_all.description(),
             m_jobs.description(), m_force.description(), m_history.description())
        .arg(m_since.description(), m_stationName.description(), m_failed.description(),
             m_csv.description(), m_local.description(), m_proxy.description());
}

// Kept apart from helpText() because it depends on the machine: without a log folder the text is
// empty. The leading line break sets it off from the exit status list that ends the help.
QString CliApp::logFolderText()
{
    const QString folder = RunLog::folder();
    if (folder.isEmpty())
        return QString();
    return QStringLiteral("\n") + tr("Each run writes a log into %1 (the newest %2 are kept).")
                                      .arg(QDir::toNativeSeparators(folder))
                                      .arg(RunLog::kKeptFiles);
}

// Returns the status as well as printing, so that a check can report and leave run() in a single
// return statement.
int CliApp::usageError(const QString& reason) const
{
    Console::errLine(QStringLiteral("%1: %2").arg(QString::fromLatin1(kToolName), reason));
    Console::errLine(
        tr("Run \"%1 --help\" for the commands and options.").arg(QString::fromLatin1(kToolName)));
    return ExitStatus::UsageError;
}

// Gives the options on the command line that the command's table entry does not list, in their
// long form. The command must already be known: an unknown one would get an empty list, and every
// option would count as misplaced.
QStringList CliApp::misplacedOptions(const QString& command) const
{
    const QStringList allowed = commandOptions().value(command);
    QStringList misplaced;
    for (const QString& name : m_parser.optionNames()) {
        // The parser reports names as they were typed, so short forms have to be translated before
        // the lookup. A new option with a one-letter form needs a case here, or that form would be
        // refused by every command. h and v need none, because run() has returned by then.
        const QString longName = name.size() == 1 ? (name == "q"   ? QStringLiteral("quiet")
                                                     : name == "y" ? QStringLiteral("yes")
                                                     : name == "j" ? QStringLiteral("jobs")
                                                                   : name)
                                                  : name;
        if (!allowed.contains(longName))
            misplaced.append(QStringLiteral("--") + longName);
    }
    // An option may be given twice or in both forms: "list -j 2 --jobs 3" yields --jobs two times,
    // and the message should name it once.
    misplaced.removeDuplicates();
    return misplaced;
}

// The order of the checks matters. The command must be known before its options and argument count
// can be judged, and both must be right before the branches below rely on them.
int CliApp::run(const QStringList& arguments)
{
    // parse() hands the error back, whereas process() would end the program itself with a status
    // of its own and not with the usage status promised in the help.
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    // Answered before the command is looked at, so "--help" works without a command and also next
    // to options that do not fit the command.
    if (m_parser.isSet(m_help)) {
        Console::out(helpText());
        Console::outLine(logFolderText());
        return ExitStatus::Success;
    }
    if (m_parser.isSet(m_version)) {
        Console::outLine(QStringLiteral("%1 %2").arg(QString::fromLatin1(kToolName),
                                                     QCoreApplication::applicationVersion()));
        return ExitStatus::Success;
    }

    const QStringList positional = m_parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(tr("no command given"));
    const QString command = positional.first();
    if (!commandOptions().contains(command))
        return usageError(tr("unknown command \"%1\"").arg(command));
    const QStringList misplaced = misplacedOptions(command);
    if (!misplaced.isEmpty())
        return usageError(
            tr("%1 does not take %2").arg(command, misplaced.join(QStringLiteral(", "))));
    const QStringList rest = positional.mid(1);
    // With "update A B" the rest holds two arguments against a limit of one, and the message names
    // the last, "B". For list and station the limit is zero, so a single argument is already
    // refused.
    if (rest.size() > argumentsOf(command))
        return usageError(tr("%1: unexpected argument \"%2\"").arg(command, rest.last()));
    // value(0) gives an empty string when there is no argument. The checks below test for that, so
    // an argument given as an empty string counts as missing too.
    const QString argument = rest.value(0);
    // Leaves here because fetch needs the whole list of models and not just the first argument. It
    // makes its remaining checks itself, including the one of --server and --proxy.
    if (command == QLatin1String("fetch"))
        return fetch(rest);

    // Only update, station and history can get here with this option. Checking the address now
    // turns a typing error into a usage error before any unit is written.
    if (m_parser.isSet(m_history)) {
        QString reason;
        if (!HistoryPlace::parseSharedUrl(m_parser.value(m_history), &reason))
            return usageError(QStringLiteral("--history: ") + reason);
    }
    if (command == QLatin1String("list"))
        return list();
    if (command == QLatin1String("history")) {
        if (m_parser.isSet(m_json) && m_parser.isSet(m_csv))
            return usageError(tr("history: give --json or --csv, not both"));
        // The date is parsed here only to be judged; history() parses it again for the filter.
        if (m_parser.isSet(m_since) && !HistoryCommand::parseSince(m_parser.value(m_since)).isValid())
            return usageError(
                tr("history: --since %1: not a date (YYYY-MM-DD)").arg(m_parser.value(m_since)));
        return history(argument);
    }
    // For check the argument is the image file, so the device can come only from --device or
    // --port, and giving neither is allowed.
    if (command == QLatin1String("check")) {
        if (argument.isEmpty())
            return usageError(tr("check: the image FILE is missing"));
        if (m_parser.isSet(m_device) && m_parser.isSet(m_port))
            return usageError(tr("check: give --device or --port, not both"));
        return check(argument);
    }

    if (command == QLatin1String("station")) {
        if (imageSources() != 1)
            return usageError(
                tr("station: --file FILE, --latest or --bundle DIR is needed (one of them)"));
        // Checked only when given, since station() otherwise uses its own default. Zero, negative
        // numbers and text that is no number are all refused, the last because jobs() returns 0
        // for it.
        if (m_parser.isSet(m_jobs) && jobs() < 1)
            return usageError(tr("station: --jobs takes a number from 1"));
        if (const QString bad = badServiceOption(); !bad.isEmpty())
            return usageError(bad);
        return station();
    }

    // The remaining commands work on a device, named by DEVICE or --port
    // (update --all names none).
    const bool all = m_parser.isSet(m_all);
    const bool port = m_parser.isSet(m_port);
    // Together the next three checks leave exactly one way of naming the target: --all alone,
    // DEVICE alone or --port alone. For info and latest `all` is false here, because the option
    // table has already refused --all.
    if (all && (port || !argument.isEmpty()))
        return usageError(tr("%1 --all: no DEVICE or --port with --all").arg(command));
    if (!all && argument.isEmpty() && !port)
        return usageError(tr("%1: DEVICE or --port PATH is missing").arg(command));
    if (!argument.isEmpty() && port)
        return usageError(tr("%1: give DEVICE or --port, not both").arg(command));
    if (const QString bad = badServiceOption(); !bad.isEmpty())
        return usageError(bad);
    if (command == QLatin1String("update")) {
        if (imageSources() != 1)
            return usageError(
                tr("update: --file FILE, --latest or --bundle DIR is needed (one of them)"));
        // update() leaves current units alone only with --bundle, so there is nothing for --force
        // to override with --file or --latest.
        if (m_parser.isSet(m_force) && !m_parser.isSet(m_bundle))
            return usageError(tr("update: --force needs --bundle"));
        if (m_parser.isSet(m_jobs) && !all)
            return usageError(tr("update: --jobs needs --all"));
        // Needs no test for whether --jobs was given, because the default "1" passes.
        if (jobs() < 1)
            return usageError(tr("update: --jobs takes a number from 1"));
    }
    if (command == QLatin1String("info"))
        return info(argument);
    if (command == QLatin1String("latest"))
        return latest(argument);
    // Whatever command is still left is taken for update. A new command in the option table needs
    // its own branch above, or it would end up writing firmware.
    return update(argument);
}

int CliApp::imageSources() const
{
    // Counts the sources, so one comparison with 1 refuses both none and several: "--file a.bin
    // --latest" gives 2.
    return int(m_parser.isSet(m_file)) + int(m_parser.isSet(m_latest)) +
           int(m_parser.isSet(m_bundle));
}

int CliApp::fetch(const QStringList& models)
{
    if (!m_parser.isSet(m_to))
        return usageError(tr("fetch: --to DIR is needed"));
    // Equality is the error case here. No models without --attached compares true with true, and
    // models together with --attached compares false with false; only the two mixed cases, where
    // exactly one is given, pass.
    if (models.isEmpty() == !m_parser.isSet(m_attached))
        return usageError(tr("fetch: MODEL... or --attached is needed (one of them)"));
    if (const QString bad = badServiceOption(); !bad.isEmpty())
        return usageError(bad);
    BundleFetch::Options options;
    options.dir = m_parser.value(m_to);
    options.models = models;
    options.attached = m_parser.isSet(m_attached);
    // Parsed in the same strict mode as in badServiceOption(), so the address used is the one that
    // was checked.
    if (m_parser.isSet(m_server))
        options.server = QUrl(m_parser.value(m_server), QUrl::StrictMode);
    options.proxy = proxyOption();
    // Two styles are enough here, as fetch does not take --quiet.
    options.style = m_parser.isSet(m_json) ? ProgressView::Style::Json : ProgressView::Style::Plain;
    BundleFetch fetch(options, m_interrupt);
    return fetch.run();
}

// Returns the reason the address of --server or --proxy cannot be used, or an empty string when
// both are usable or absent. It must run before proxyOption(), which does not report errors.
QString CliApp::badServiceOption() const
{
    if (m_parser.isSet(m_server)) {
        const QUrl server(m_parser.value(m_server), QUrl::StrictMode);
        // A valid QUrl is not enough. "server:8080" parses without error, but as the scheme
        // "server" with no host, so host and scheme are tested too.
        if (!server.isValid() || server.host().isEmpty() ||
            (server.scheme() != QLatin1String("http") && server.scheme() != QLatin1String("https")))
            return tr("--server %1: not an http or https address").arg(m_parser.value(m_server));
    }
    if (m_parser.isSet(m_proxy)) {
        ProxySettings::Choice choice;
        QString error;
        // Only the error is of interest here; the parsed choice is dropped and proxyOption() makes
        // it anew when the job is set up.
        if (!ProxySettings::parse(m_parser.value(m_proxy), &choice, &error))
            return QStringLiteral("--proxy ") + error;
    }
    return QString();
}

int CliApp::station()
{
    Station::Options options;
    options.image = image();
    // isSet() is false for an option that merely has its default value, so the parser's default of
    // 1 does not hide the station's own.
    options.jobs = m_parser.isSet(m_jobs) ? jobs() : Station::kDefaultJobs;
    // values() takes every --port on the command line, where the other commands use only a single
    // value. Without the option the list is empty.
    options.ports = m_parser.values(m_port);
    options.force = m_parser.isSet(m_force);
    // StationView has a style type of its own, so each value is translated by hand. There is no
    // default branch, which lets a compiler warn when ProgressView gains a style that is not
    // handled here.
    switch (progressStyle()) {
    case ProgressView::Style::Terminal:
        options.style = StationView::Style::Terminal;
        break;
    case ProgressView::Style::Plain:
        options.style = StationView::Style::Plain;
        break;
    case ProgressView::Style::Json:
        options.style = StationView::Style::Json;
        break;
    case ProgressView::Style::Quiet:
        options.style = StationView::Style::Quiet;
        break;
    }
    Station station(options, m_interrupt);
    return station.run();
}

// Returns 0 for text that is no number and for one too large for an int, so that callers need only
// test for less than 1. Without the option it gives the parser's default, 1.
int CliApp::jobs() const
{
    bool ok = false;
    const int value = m_parser.value(m_jobs).toInt(&ok);
    return ok ? value : 0;
}

int CliApp::list()
{
    const QList<DeviceCatalog::Entry> entries = DeviceCatalog::attached();
    // With no device attached JSON output is still an array, an empty one, so a reading program
    // needs no special case. The status is success in both formats: an empty list is an answer,
    // not a failure.
    if (m_parser.isSet(m_json)) {
        QJsonArray array;
        for (const DeviceCatalog::Entry& entry : entries)
            array.append(entry.toJson());
        Console::outLine(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        return ExitStatus::Success;
    }
    if (entries.isEmpty()) {
        Console::outLine(tr("No device is attached."));
        return ExitStatus::Success;
    }
    // Five widths serve six cells: Mode is the last column and has no width of its own.
    const auto row = [](const QStringList& cells) {
        return Console::tableRow(cells, {4, 6, 18, 12, 14});
    };
    Console::outLine(row({tr("#"), tr("Kind"), tr("Model"), tr("Serial"), tr("Port"), tr("Mode")}));
    for (const DeviceCatalog::Entry& entry : entries) {
        const auto orDash = [](const QString& text) {
            return text.isEmpty() ? QStringLiteral("-") : text;
        };
        Console::outLine(row({QString::number(entry.index), entry.kind(), entry.model(),
                              orDash(entry.serial()), orDash(entry.port()), entry.mode()}));
    }
    return ExitStatus::Success;
}

// Works in two stages. The file is checked by itself first, so a bad image is refused without
// touching a device; only then, and only if a device was named, is it checked against that device.
int CliApp::check(const QString& file)
{
    QByteArray image;
    const FirmwareImage::CheckResult result = FirmwareImage::checkFile(file, &image);
    if (result != FirmwareImage::CheckResult::Ok) {
        const QString reason = FirmwareImage::checkMessageText(result);
        Console::errLine(
            QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(kToolName), file, reason));
        return ExitStatus::ImageRefused;
    }
    // The result is dereferenced without a test. This relies on checkFile() returning Ok only for
    // bytes whose header can be read, so the line must stay behind the check above.
    const FirmwareImage::Header header = *FirmwareImage::readHeader(image);
    Console::outLine(tr("%1: sound image, magic %2, %3 payload bytes, CRC-32 %4, %5")
                         .arg(file, hex32(header.magic))
                         .arg(header.length)
                         .arg(hex32(header.crc),
                              header.onePass
                                  ? tr("one pass")
                                  : tr("two passes (first %1 bytes)").arg(header.bootSize & 0xFF)));
    if (!m_parser.isSet(m_device) && !m_parser.isSet(m_port))
        return ExitStatus::Success;
    return checkAgainstDevice(file);
}

// --port takes precedence over the selector, which may then be empty. The reason for a failure is
// printed here, so callers only have to return the "no such device" status.
std::optional<KvDeviceInfo> CliApp::resolveDevice(const QString& selector) const
{
    const DeviceCatalog::Resolution resolution =
        m_parser.isSet(m_port) ? DeviceCatalog::resolvePort(m_parser.value(m_port))
                               : DeviceCatalog::resolve(selector);
    if (!resolution.device)
        Console::errLine(
            QStringLiteral("%1: %2").arg(QString::fromLatin1(kToolName), resolution.error));
    return resolution.device;
}

// No value means that the option was not given and the configured proxy applies. A malformed value
// would give the same result without a word, which is why run() and fetch() call
// badServiceOption() first.
std::optional<ProxySettings::Choice> CliApp::proxyOption() const
{
    ProxySettings::Choice choice;
    QString error;
    if (m_parser.isSet(m_proxy) && ProxySettings::parse(m_parser.value(m_proxy), &choice, &error))
        return choice;
    return std::nullopt;
}

// Collects what the command line says about the image. --latest leaves no mark of its own: it
// shows as file and bundle both being empty. That is unambiguous for update and station because
// run() insists on exactly one source.
DeviceJob::Image CliApp::image() const
{
    DeviceJob::Image image;
    image.file = m_parser.value(m_file);
    image.bundle = m_parser.value(m_bundle);
    if (m_parser.isSet(m_server))
        image.server = QUrl(m_parser.value(m_server), QUrl::StrictMode);
    image.proxy = proxyOption();
    image.history = m_parser.value(m_history);
    return image;
}

// --json wins over --quiet when both are given. The redrawing terminal style needs both a caller
// that allows it and output that goes to a terminal; output sent to a file or a pipe gets plain
// lines.
ProgressView::Style CliApp::progressStyle() const
{
    if (m_parser.isSet(m_json))
        return ProgressView::Style::Json;
    if (m_parser.isSet(m_quiet))
        return ProgressView::Style::Quiet;
    return m_outputRedraws && Console::outIsTerminal() ? ProgressView::Style::Terminal
                                                       : ProgressView::Style::Plain;
}

// Prints why the job failed and, if there is any, advice on the state the device was left in, then
// returns the matching exit status. Since it prints, it should be called once for each failed job.
int CliApp::reportFailure(const DeviceJob& job) const
{
    const UpdateSession::Result result = job.result();
    // A stop gets a fixed text in place of the session's error. Other errors pass through
    // simplified(), which turns line breaks into spaces, so that each failure stays on one line.
    const QString reason = result.failure == UpdateSession::Failure::Stopped
                               ? tr("stopped by the user.")
                               : result.errorText.simplified();
    Console::errLine(
        QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(kToolName), job.unit(), reason));
    const QString advice = job.deviceStateAdvice();
    if (!advice.isEmpty())
        Console::errLine(
            QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(kToolName), job.unit(), advice));
    return DeviceJob::statusOf(result);
}

// Runs one operation on one device, in the quiet style: info, latest and
// check show only their result.
int CliApp::runSingle(DeviceJob*& job, const KvDeviceInfo& device, const DeviceJob::Image& image,
                      UpdateSession::Operation operation, ProgressView::Style style)
{
    // The view and the batch are members so that they outlive this call: the caller goes on
    // reading the session and the versions through the job pointer.
    m_view = std::make_unique<ProgressView>(style);
    m_batch = std::make_unique<JobBatch>(*m_view, m_interrupt);
    // The pointer is set before the run, so the caller has the job whatever the outcome.
    job = m_batch->add(device, image);
    m_batch->run(operation, {job}, 1);
    return job->result().ok() ? ExitStatus::Success : reportFailure(*job);
}

int CliApp::info(const QString& deviceSpec)
{
    const std::optional<KvDeviceInfo> device = resolveDevice(deviceSpec);
    if (!device)
        return ExitStatus::NoSuchDevice;
    DeviceJob* job = nullptr;
    const int status = runSingle(job, *device, DeviceJob::Image(),
                                 UpdateSession::Operation::Prepare, ProgressView::Style::Quiet);
    if (status != ExitStatus::Success)
        return status;

    const UpdateSession::DeviceReport report = job->session().deviceReport();
    const QString unknown = tr("unknown");
    // The revision and firmware version are shown only for a recognised unit and read "unknown"
    // otherwise. Model, serial number and magic are printed as reported in either case, which
    // helps to identify a unit that was not recognised.
    const QString revision = report.recognised ? report.revisionText : unknown;
    const QString version = report.recognised ? report.versionText : unknown;
    // Kind, USB serial and port come from the device in the report and not from the one resolved
    // at the start, so that they describe the unit as the session reached it.
    const KvDeviceInfo reached = report.device;
    if (m_parser.isSet(m_json)) {
        Console::outJson({{"model", report.modelName},
                          {"serial", report.serialText},
                          {"revision", revision},
                          {"firmware", version},
                          {"recognised", report.recognised},
                          {"magic", hex32(report.info.magic)},
                          {"kind", reached.type() == KvDeviceInfo::HID ? "HID" : "serial"},
                          {"usbSerial", reached.serial()},
                          {"port", reached.portName()},
                          {"mode", "bootloader"}});
        return ExitStatus::Success;
    }
    const auto field = [](const QString& name, const QString& value) {
        // The name with its colon is padded to ten characters, and a space follows: "Model:" gets
        // four spaces more, "Firmware:" one, and all values start in the twelfth column. A
        // translated name longer than nine letters would push its value out of line.
        Console::outLine(QStringLiteral("%1 %2").arg(name + QLatin1Char(':'), -10).arg(value));
    };
    field(tr("Model"), report.modelName);
    field(tr("Serial"), report.serialText);
    field(tr("Revision"), revision);
    field(tr("Firmware"), version);
    field(tr("Magic"), hex32(report.info.magic));
    field(tr("Mode"), tr("bootloader (the device waits there for an update)"));
    return ExitStatus::Success;
}

int CliApp::latest(const QString& deviceSpec)
{
    const std::optional<KvDeviceInfo> device = resolveDevice(deviceSpec);
    if (!device)
        return ExitStatus::NoSuchDevice;
    DeviceJob* job = nullptr;
    bool newer = false;
    // Sets up the view and the batch itself and does not use runSingle(), because the signal has
    // to be connected after the job exists and before it runs.
    m_view = std::make_unique<ProgressView>(ProgressView::Style::Quiet);
    m_batch = std::make_unique<JobBatch>(*m_view, m_interrupt);
    job = m_batch->add(*device, image());
    // The signal is the source of the newer/not newer answer; the offered version is read from the
    // session afterwards. If the signal does not come, `newer` stays false.
    QObject::connect(&job->session(), &UpdateSession::latestVersionKnown,
                     [&newer](const QString&, bool isNewer) { newer = isNewer; });
    m_batch->run(UpdateSession::Operation::QueryLatest, {job}, 1);
    if (!job->result().ok())
        return reportFailure(*job);

    const QString offered = job->session().latestVersion();
    if (m_parser.isSet(m_json)) {
        Console::outJson({{"unit", job->unit()},
                          {"device", job->fromVersion()},
                          {"latest", offered},
                          {"newer", newer}});
        return ExitStatus::Success;
    }
    Console::outLine(tr("%1: the firmware service offers %2; the device has %3 (%4)")
                         .arg(job->unit(), offered, job->fromVersion(),
                              newer ? tr("newer firmware is available")
                                    : tr("the device has the latest firmware")));
    return ExitStatus::Success;
}

int CliApp::checkAgainstDevice(const QString& file)
{
    // The selector is empty when the unit was named with --port, which resolveDevice() looks at
    // first.
    const std::optional<KvDeviceInfo> device = resolveDevice(m_parser.value(m_device));
    if (!device)
        return ExitStatus::NoSuchDevice;
    // Only the file is filled in, not the full set from image(), since check accepts none of the
    // service, proxy or history options.
    DeviceJob::Image image;
    image.file = file;
    DeviceJob* job = nullptr;
    const int status = runSingle(job, *device, image, UpdateSession::Operation::CheckImage,
                                 ProgressView::Style::Quiet);
    if (status != ExitStatus::Success)
        return status;
    Console::outLine(tr("%1: fits %2 (firmware %3)").arg(file, job->unit(), job->fromVersion()));
    return ExitStatus::Success;
}

int CliApp::update(const QString& deviceSpec)
{
    QList<KvDeviceInfo> devices;
    if (m_parser.isSet(m_all)) {
        for (const DeviceCatalog::Entry& entry : DeviceCatalog::attached())
            devices.append(entry.device);
        // With --all, finding no unit is an error and not an empty success, so a script notices
        // that nothing was updated.
        if (devices.isEmpty()) {
            Console::errLine(tr("%1: no device is attached").arg(QString::fromLatin1(kToolName)));
            return ExitStatus::NoSuchDevice;
        }
    } else {
        const std::optional<KvDeviceInfo> device = resolveDevice(deviceSpec);
        if (!device)
            return ExitStatus::NoSuchDevice;
        devices.append(*device);
    }

    m_view = std::make_unique<ProgressView>(progressStyle());
    m_batch = std::make_unique<JobBatch>(*m_view, m_interrupt);
    for (const KvDeviceInfo& device : devices) {
        DeviceJob* job = m_batch->add(device, image());
        // The question before the write is part of the attempt: a unit
        // refused at the check is recorded too.
        job->session().history()->setChecksBelongToUpdates(true);
    }
    const int parallel = m_parser.isSet(m_all) ? jobs() : 1;

    // Each phase may shorten this list, while the batch keeps all the jobs. Take units A, B and C
    // with --bundle, where A is current and C fails the image check: the list goes from A, B, C to
    // B, C and then to B. After a yes only B is written, yet finishUpdate() reports on all three.
    QList<DeviceJob*> toWrite = m_batch->jobs();
    if (m_parser.isSet(m_bundle) && !m_parser.isSet(m_force)) {
        // The bundle names its versions: a unit already running its image is
        // left as it is.
        m_batch->run(UpdateSession::Operation::QueryLatest, toWrite, parallel);
        toWrite = jobsNotCurrent();
    }
    // --yes skips this whole phase and not just the question; the update then runs without a
    // separate check before it. stopped() is tested again before each further phase, so that a
    // stop during one does not start the next.
    if (!m_parser.isSet(m_yes) && !toWrite.isEmpty() && !m_batch->stopped()) {
        // Everything but the write first, so that the question can name what
        // goes where; the devices wait in their bootloaders meanwhile.
        m_batch->run(UpdateSession::Operation::CheckImage, toWrite, parallel);
        toWrite = confirmedJobs(toWrite);
    }
    // After a no, a stop or when every unit is current, the list is empty or the batch stopped,
    // and control goes straight to the report.
    if (!toWrite.isEmpty() && !m_batch->stopped())
        m_batch->run(UpdateSession::Operation::Update, toWrite, parallel);
    return finishUpdate();
}

int CliApp::history(const QString& serial)
{
    HistoryCommand::Options options;
    options.filter.serial = serial;
    // Without --since the filter keeps its initial value. The text has already been found valid in
    // run(), so the result needs no test here.
    if (m_parser.isSet(m_since))
        options.filter.since = HistoryCommand::parseSince(m_parser.value(m_since));
    options.filter.station = m_parser.value(m_stationName);
    options.filter.failedOnly = m_parser.isSet(m_failed);
    // The order of the tests has no effect, as run() refuses --json together with --csv.
    options.format = m_parser.isSet(m_json)  ? HistoryCommand::Format::Json
                     : m_parser.isSet(m_csv) ? HistoryCommand::Format::Csv
                                             : HistoryCommand::Format::Table;
    options.localOnly = m_parser.isSet(m_local);
    options.sharedUrl = m_parser.value(m_history);
    return HistoryCommand::run(options);
}

// Sorts the jobs after the version query and returns those still to be written. It also fills
// m_current, which finishUpdate() needs to tell a unit left alone from one that was updated.
QList<DeviceJob*> CliApp::jobsNotCurrent()
{
    QList<DeviceJob*> older;
    for (DeviceJob* job : m_batch->jobs()) {
        // A job that failed or never started goes into neither list. It is not written, and
        // finishUpdate() reports it from its own result.
        if (!job->hasEnded() || !job->result().ok())
            continue;
        if (job->offeredIsNewer()) {
            older.append(job);
        } else {
            m_current.append(job);
            // Nothing more is run on a current unit, so it is released at once and not held until
            // the other units are written.
            job->session().releaseUnit();
        }
    }
    return older;
}

// Returns the jobs to write after the question. An empty list can mean that no job passed the
// check, that the run was stopped or that the answer was no; only the last puts jobs into
// m_declined, which lets finishUpdate() tell the cases apart.
QList<DeviceJob*> CliApp::confirmedJobs(const QList<DeviceJob*>& checked)
{
    QList<DeviceJob*> ready;
    for (DeviceJob* job : checked) {
        // Units that failed the check drop out here and are not named in the question, so the user
        // agrees only to what can really be written.
        if (job->hasEnded() && job->result().ok())
            ready.append(job);
    }
    if (ready.isEmpty() || m_batch->stopped())
        return {};

    Console::outLine(tr("About to write:"));
    for (const DeviceJob* job : std::as_const(ready)) {
        const QByteArray bytes = job->session().image();
        Console::outLine(tr("  %1 (firmware %2) <- %3, %4 bytes")
                             .arg(job->unit(), job->fromVersion(), job->toVersion())
                             .arg(bytes.size()));
    }
    // The units sit in their bootloaders for as long as the question is open, so ask() is given a
    // callback that sends a keep-alive to each one. Capturing the list by reference works because
    // it is not changed or destroyed before ask() returns.
    const bool yes = Confirmation::ask(tr("Write the firmware now? [y/N] "), m_interrupt, [&ready] {
        for (DeviceJob* job : ready)
            job->session().keepAlive(job->session().device());
    });
    if (yes)
        return ready;
    for (DeviceJob* job : std::as_const(ready))
        m_declined.append(job);
    return {};
}

// Reports on every job of the batch, including those dropped on the way, and works out one exit
// status. Failures and JSON events are printed inside the loop; table rows are collected and
// printed at the end.
int CliApp::finishUpdate()
{
    const QList<DeviceJob*> all = m_batch->jobs();
    const bool batch = m_parser.isSet(m_all);
    const bool json = m_parser.isSet(m_json);
    int status = ExitStatus::Success;
    QStringList table;
    for (const DeviceJob* job : all) {
        QString result;
        int jobStatus = ExitStatus::Success;
        // Declined and current units must be recognised first. Their last operation, a check or a
        // version query, ended well, so the final branch would take them for completed updates.
        if (m_declined.contains(job)) {
            result = tr("not written (declined)");
            jobStatus = ExitStatus::Stopped;
        } else if (m_current.contains(job)) {
            // The job's status stays success: a unit that needs no update is not a failure.
            result = job->currentText();
        } else if (!job->hasEnded()) {
            result = tr("not started (stopped)");
            jobStatus = ExitStatus::Stopped;
        } else if (batch && job->isSkipped()) {
            // With --all a unit the job counts as skipped does not spoil the status of the batch.
            // For a single device the same result goes to the last branch, where it counts as a
            // failure if it is not ok.
            result = tr("skipped: %1").arg(job->result().errorText.simplified());
        } else {
            result = job->outcomeText();
            jobStatus = job->result().ok() ? int(ExitStatus::Success) : reportFailure(*job);
        }
        // Keeps the first failure in the order of the jobs: statuses 0, 4 and 6 give 4.
        if (status == ExitStatus::Success)
            status = jobStatus;
        // Rounded once to a decimal and used for both outputs: 12345 ms becomes "12.3", printed in
        // the table as "12.3 s" and sent in JSON as the number 12.3.
        const QString seconds = QString::number(double(job->elapsedMs()) / 1000.0, 'f', 1);
        if (json) {
            QJsonObject event{{"event", "result"},
                              {"unit", job->unit()},
                              {"from", job->fromVersion()},
                              {"to", job->toVersion()},
                              {"result", result},
                              {"status", jobStatus},
                              {"seconds", seconds.toDouble()}};
            // Only where the unit was watched for after its start: whether
            // it came back, and the version it then reported (if any).
            const UpdateSession::Result ended = job->result();
            if (job->hasEnded() && ended.restart != UpdateSession::Restart::NotWatched) {
                event.insert("restarted", ended.restart == UpdateSession::Restart::CameBack);
                if (!ended.runningVersion.isEmpty())
                    event.insert("running", ended.runningVersion);
            }
            Console::outJson(event);
        }
        // The row has five cells for four widths, the time being the last and without one.
        // summaryLines() returns a list, so the rows are appended and not counted one per unit.
        table += Console::summaryLines({job->unit(), job->fromVersion(), job->toVersion(), result,
                                        seconds + QStringLiteral(" s")},
                                       kSummaryWidths);
    }
    // Printed only when every unit was declined. If one of three failed the check and the user
    // declined the other two, the sizes are 2 and 3 and the line is left out.
    if (m_declined.size() == all.size() && !all.isEmpty())
        Console::errLine(tr("%1: nothing written; the devices stay in their bootloaders until "
                            "they are updated or powered off and on.")
                             .arg(QString::fromLatin1(kToolName)));
    // A stop overrides whatever the loop found, even an earlier failure: a batch with one refused
    // image that is then interrupted ends with the stopped status.
    if (m_batch->stopped())
        status = ExitStatus::Stopped;
    // The JSON events have already been printed in the loop, and a table after them would break
    // the format of one object per line.
    if (json)
        return status;
    if (batch) {
        // The heading goes in front of the collected rows only now. The table is printed with
        // --quiet as well, which leaves out progress but not the summary.
        table = Console::summaryLines({tr("Unit"), tr("From"), tr("To"), tr("Result"), tr("Time")},
                                      kSummaryWidths) +
                table;
        for (const QString& row : std::as_const(table))
            Console::outLine(row);
    } else if (status == ExitStatus::Success && !m_parser.isSet(m_quiet) &&
               m_current.contains(all.first())) {
        // Without --all there is exactly one job, because update() returns early when the device
        // cannot be resolved; first() depends on that. A failed unit prints nothing here, as
        // reportFailure() has already given the reason.
        const DeviceJob* job = all.first();
        Console::outLine(QStringLiteral("%1: %2").arg(job->unit(), job->currentText()));
    } else if (status == ExitStatus::Success && !m_parser.isSet(m_quiet)) {
        const DeviceJob* job = all.first();
        Console::outLine(tr("%1: updated to %2 in %3 s")
                             .arg(job->unit(), job->toVersion(),
                                  QString::number(double(job->elapsedMs()) / 1000.0, 'f', 1)));
        // Adds what is known about the restart after the write. The text may be empty, and then no
        // line is printed.
        const QString restart = UpdateSession::restartText(job->result());
        if (!restart.isEmpty())
            Console::outLine(QStringLiteral("%1: %2").arg(job->unit(), restart));
    }
    return status;
}
