#include "startupoptions.h"

#include <QFileInfo>
#include <QLocale>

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
