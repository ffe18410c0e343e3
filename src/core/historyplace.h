#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the history of updates goes: always the station's own SQLite
// database, and, for a line of stations, a shared PostgreSQL database named
// by "history" in sets.ini or by the tool's --history.
namespace HistoryPlace {

// <generic data folder>/Korvelant/history.sqlite: one file for the wizard and
// every tool process of the user, whatever name the program shows.
QString localPath();

// The station's name in the rows: "station" in sets.ini, else the host name.
QString stationName();

// The login name of the user running the program.
QString operatorName();

// A shared PostgreSQL database: postgresql://user[:password]@host[:port]/database.
// A "host" query item (a socket folder, as libpq reads it) takes the place of
// the host. The password, when the URL has none, comes from PGPASSWORD or
// ~/.pgpass, which the client library reads itself.
struct SharedDatabase
{
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    // The URL as it may be shown or logged: never with the password.
    QString displayText;
};

// The URL read; nullopt with *error set when it is not one of the form above.
std::optional<SharedDatabase> parseSharedUrl(const QString& text, QString* error);

// The "history" key of sets.ini; empty when there is none.
QString sharedUrlSetting();

} // namespace HistoryPlace
