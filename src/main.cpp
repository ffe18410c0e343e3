#include "core/runlog.h"
#include "core/startupoptions.h"
#include "wizard.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLocale>
#include <QLoggingCategory>
#include <QStyle>
#include <QStyleFactory>

#include <vector>

namespace {

const char kVersion[] = FERMLINK_VERSION;
const char kApplicationName[] = "            Korvelant Fermlink";
// Names for paths (the log folder): the displayed name's blanks do not belong
// in a folder name.
const char kOrganisationName[] = "Korvelant";
const char kApplicationFolderName[] = "Fermlink";
const char kTitleFormat[] = "            Korvelant Fermlink (ver. %1)            ";
const char kMessagePattern[] = "%{category}: %{file}:%{line} - %{message}";

// Arguments for the application object. On Windows the platform plug-in is
// asked for system DPI awareness; QApplication consumes that pair, so the
// command-line parser never sees it. Elsewhere nothing is added.
std::vector<char*> applicationArguments(int argc, char* argv[])
{
    std::vector<char*> args(argv, argv + argc);
#ifdef Q_OS_WIN
    static char platformOption[] = "--platform";
    static char platformValue[] = "windows:dpiawareness=1";
    args.push_back(platformOption);
    args.push_back(platformValue);
#endif
    args.push_back(nullptr);
    return args;
}

} // namespace

int main(int argc, char* argv[])
{
    // Lives until the process ends, as QApplication requires.
    static std::vector<char*> args = applicationArguments(argc, argv);
    static int argCount = static_cast<int>(args.size()) - 1;
    QApplication app(argCount, args.data());

    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // The log file is opened before anything else logs, under the path names;
    // the displayed application name is set once the wizard is shown.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationFolderName));
    RunLog::install(QString::fromLatin1(kApplicationFolderName));

    const QLocale locale = QLocale::system();
    const int territory = locale.territory();
    const int language = locale.language();

    // The language is chosen before the options are read for good, so that
    // --help and the parser's errors speak it: a first, silent reading finds
    // "-l"; its errors are the second reading's to report.
    {
        QCommandLineParser firstLook;
        const QCommandLineOption langOption = StartupOptions::langOption();
        firstLook.addOption(langOption);
        firstLook.addOption(StartupOptions::pathOption());
        firstLook.addOption(StartupOptions::helpOption());
        firstLook.addOption(StartupOptions::versionOption());
        firstLook.parse(QCoreApplication::arguments());
        if (StartupOptions::wantsJapanese(firstLook.isSet(langOption), firstLook.value(langOption),
                                          territory, language))
            StartupOptions::installJapaneseTranslations();
    }

    // Made now, with their descriptions in the chosen language.
    QCommandLineParser parser;
    const QCommandLineOption langOption = StartupOptions::langOption();
    const QCommandLineOption pathOption = StartupOptions::pathOption();
    const QCommandLineOption helpOption = StartupOptions::helpOption();
    const QCommandLineOption versionOption = StartupOptions::versionOption();
    parser.setApplicationDescription(StartupOptions::wizardDescription());
    parser.addOption(langOption);
    parser.addOption(pathOption);
    parser.addOption(helpOption);
    parser.addOption(versionOption);

    // Unknown options and options without their value end the process with
    // status 1 and the parser's own message; help and version print and end
    // it with status 0, before any window is made.
    parser.process(app);
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();

    const QString pathValue = parser.value(pathOption);
    const bool openPathGiven = StartupOptions::acceptsOpenPath(parser.isSet(pathOption), pathValue);

    if (QStyle* style = QStyleFactory::create(QStringLiteral("fusion")))
        QApplication::setStyle(style);

    Wizard wizard(nullptr);
    if (openPathGiven)
        wizard.setOpenPath(pathValue);
    wizard.show();

    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    wizard.setWindowTitle(
        QString::fromLatin1(kTitleFormat).arg(QCoreApplication::applicationVersion()));

    qSetMessagePattern(QString::fromLatin1(kMessagePattern));
    // The second set of rules replaces the first; neither names a category of
    // ours, so every category keeps all its levels.
    QLoggingCategory::setFilterRules(QStringLiteral("uploader.debug=true"));
    QLoggingCategory::setFilterRules(QStringLiteral("uploader.warning=true"));

    return app.exec();
}
