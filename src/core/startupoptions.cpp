#include "startupoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {
// Set by the build from the install layout, e.g. "../share/fermlink/translations".
const char kTranslationsFromProgramDir[] = FERMLINK_TRANSLATIONS_FROM_BINDIR;
const char kTranslationsInDataDir[] = "fermlink/translations";
const char kTranslationSuffix[] = ".qm";
} // namespace

bool StartupOptions::wantsJapanese(bool langOptionSet, const QString& langValue,
                                   int localeTerritory, int localeLanguage)
{
    if (langOptionSet && langValue == QLatin1String(kJapaneseOption))
        return true;
    return localeTerritory == QLocale::Japan || localeLanguage == QLocale::Japanese;
}

bool StartupOptions::acceptsOpenPath(bool pathOptionSet, const QString& pathValue)
{
    return pathOptionSet && !pathValue.isEmpty() && QFileInfo::exists(pathValue);
}

QStringList StartupOptions::translationFolders(const QString& programDir,
                                               const QStringList& systemDataDirs)
{
    QStringList folders{programDir, QDir::cleanPath(programDir + QLatin1Char('/') +
                                                    QLatin1String(kTranslationsFromProgramDir))};
    for (const QString& dataDir : systemDataDirs)
        folders << dataDir + QLatin1Char('/') + QLatin1String(kTranslationsInDataDir);
    folders.removeDuplicates();
    return folders;
}

QString StartupOptions::findTranslation(const QString& baseName, const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QFileInfo file(QDir(folder), baseName + QLatin1String(kTranslationSuffix));
        if (file.isFile() && file.isReadable())
            return file.filePath();
    }
    return QString();
}
