/*
 * Builds the command-line options, judges their values together with the locale, and finds and
 * installs the Japanese texts. The judging functions work on what they are passed, while
 * installJapaneseTranslations asks the running application, Qt and the system for the folders to
 * search. It calls installTranslation once per text set, which picks the file through
 * findTranslation and logs the outcome.
 */
#include "startupoptions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

namespace {
// Set by the build from the install layout, e.g. "../share/fermlink/translations".
const char kTranslationsFromProgramDir[] = FERMLINK_TRANSLATIONS_FROM_BINDIR;
const char kTranslationsInDataDir[] = "fermlink/translations";
const char kTranslationSuffix[] = ".qm";

void installTranslation(const QString& baseName, const QStringList& folders)
{
    const QString file = StartupOptions::findTranslation(baseName, folders);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (file.isEmpty())
        qInfo() << "No translation" << baseName << "in" << folders;
    else if (translator->load(file))
        qInfo() << "Translation" << baseName << "loaded from" << file;
    else
        qInfo() << "Translation" << file << "could not be loaded";
    // Reached in all three cases. A translator that loaded nothing supplies no texts, so lookups
    // pass on to the other translators and end at the source text.
    QCoreApplication::installTranslator(translator);
}

} // namespace

QCommandLineOption StartupOptions::langOption()
{
    // The default is never read: the option counts only when it is given.
    return QCommandLineOption(
        QStringList{QStringLiteral("l")},
        QCoreApplication::translate("StartupOptions",
                                    "Shows the texts in Japanese when <lang> is \"jp\". Otherwise "
                                    "the system's language or region decides."),
        QStringLiteral("lang"), QStringLiteral("ua"));
}

QCommandLineOption StartupOptions::pathOption()
{
    return QCommandLineOption(
        QStringList{QStringLiteral("path")},
        QCoreApplication::translate("StartupOptions",
                                    "Opens the dialog for an image file at <path>, a folder or "
                                    "file that exists."),
        QStringLiteral("path"));
}

QCommandLineOption StartupOptions::helpOption()
{
    return QCommandLineOption(
        QStringList{QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("StartupOptions", "Shows these options and ends."));
}

QCommandLineOption StartupOptions::versionOption()
{
    return QCommandLineOption(
        QStringList{QStringLiteral("v"), QStringLiteral("version")},
        QCoreApplication::translate("StartupOptions", "Shows the version and ends."));
}

QString StartupOptions::wizardDescription()
{
    return QCoreApplication::translate(
        "StartupOptions", "Updates the firmware of Korvelant devices, step by step in a window.");
}

bool StartupOptions::wantsJapanese(bool langOptionSet, const QString& langValue,
                                   int localeTerritory, int localeLanguage)
{
    // The match is exact, so "JP" does not count. Any other value does not switch Japanese off; it
    // leaves the choice to the locale.
    if (langOptionSet && langValue == QLatin1String(kJapaneseOption))
        return true;
    // Either one is enough: an English locale in Japan and a Japanese locale elsewhere both select
    // Japanese.
    return localeTerritory == QLocale::Japan || localeLanguage == QLocale::Japanese;
}

bool StartupOptions::acceptsOpenPath(bool pathOptionSet, const QString& pathValue)
{
    return pathOptionSet && !pathValue.isEmpty() && QFileInfo::exists(pathValue);
}

QStringList StartupOptions::translationFolders(const QString& programDir,
                                               const QStringList& systemDataDirs)
{
    // With "/usr/bin" and "../share/fermlink/translations" the second folder becomes
    // "/usr/share/fermlink/translations". cleanPath resolves the ".." in the text alone, without
    // looking at the disk.
    QStringList folders{programDir, QDir::cleanPath(programDir + QLatin1Char('/') +
                                                    QLatin1String(kTranslationsFromProgramDir))};
    for (const QString& dataDir : systemDataDirs)
        folders << dataDir + QLatin1Char('/') + QLatin1String(kTranslationsInDataDir);
    // The cleaned install folder often equals one built from a system data folder. The first
    // occurrence stays, so the search order is kept.
    folders.removeDuplicates();
    return folders;
}

QString StartupOptions::findTranslation(const QString& baseName, const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QFileInfo file(QDir(folder), baseName + QLatin1String(kTranslationSuffix));
        // A folder of that name or an unreadable file does not end the search; a later folder can
        // still supply the translation.
        if (file.isFile() && file.isReadable())
            return file.filePath();
    }
    return QString();
}

void StartupOptions::installJapaneseTranslations()
{
    const QStringList folders =
        translationFolders(QCoreApplication::applicationDirPath(),
                           QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
    // Qt asks the translator installed last first, so the program's texts are consulted after Qt's
    // own, which are installed next.
    installTranslation(QStringLiteral("lang_jp"), folders);
    installTranslation(QStringLiteral("qt_ja"),
                       folders + QStringList{QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
}
