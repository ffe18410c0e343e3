#include "historyplace.h"

#include "firmwarequery.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrlQuery>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace HistoryPlace {

namespace {

const char kStationKey[] = "station";
const char kHistoryKey[] = "history";

QString setting(const char* key)
{
    const QSettings settings(QString::fromLatin1(FirmwareQuery::kSettingsFile),
                             QSettings::IniFormat);
    return settings.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

QString localPath()
{
    // The maker's folder, not the application's: the wizard and the tool have
    // different names and must share one history.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dataFolder).filePath(QStringLiteral("Korvelant/history.sqlite"));
}

QString stationName()
{
    const QString configured = setting(kStationKey);
    return configured.isEmpty() ? QSysInfo::machineHostName() : configured;
}

QString operatorName()
{
    for (const char* variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
#ifdef Q_OS_UNIX
    // A service or a CI job may run without a login environment.
    if (const passwd* entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    return QString();
}

std::optional<SharedDatabase> parseSharedUrl(const QString& text, QString* error)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString database = url.path().mid(1);
    const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"),
                                                               QUrl::FullyDecoded);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")) ||
        url.userName().isEmpty() || database.isEmpty() || database.contains(QLatin1Char('/')) ||
        (url.host().isEmpty() && socketFolder.isEmpty())) {
        // The text may hold a password: it is not repeated.
        *error = QCoreApplication::translate(
            "HistoryPlace", "not a database address of the form postgresql://user@host[:port]/database");
        return std::nullopt;
    }
    SharedDatabase shared;
    shared.host = socketFolder.isEmpty() ? url.host() : socketFolder;
    shared.port = url.port(5432);
    shared.database = database;
    shared.user = url.userName(QUrl::FullyDecoded);
    shared.password = url.password(QUrl::FullyDecoded);
    shared.displayText = url.adjusted(QUrl::RemovePassword).toString();
    return shared;
}

QString sharedUrlSetting()
{
    return setting(kHistoryKey);
}

} // namespace HistoryPlace
