// fermlink-cli: the firmware updater's command-line face, for scripts,
// service benches and remote shells. It drives the same core as the wizard
// and needs no display.

#include "cliapp.h"
#include "console.h"
#include "core/runlog.h"
#include "core/startupoptions.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>

namespace {
const char kVersion[] = FERMLINK_VERSION;
const char kOrganisationName[] = "Korvelant";
const char kToolName[] = "fermlink-cli";
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool outputRedraws = Console::setUp();
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kToolName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // The core logs every step; all of it goes to this run's log file. On a
    // console only warnings matter, unless QT_LOGGING_RULES asks for more.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    RunLog::install(QString::fromLatin1(kToolName), qEnvironmentVariableIsSet("QT_LOGGING_RULES")
                                                        ? RunLog::Console::Everything
                                                        : RunLog::Console::WarningsOnly);
    // Japanese where the system speaks it, as the wizard does without "-l".
    const QLocale locale = QLocale::system();
    if (StartupOptions::wantsJapanese(false, QString(), locale.territory(), locale.language()))
        StartupOptions::installJapaneseTranslations();
    CliApp cli(outputRedraws);
    return cli.run(QCoreApplication::arguments());
}
