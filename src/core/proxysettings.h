#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// How the firmware service is reached: through the system's proxy (the
// default), directly, or through a proxy the user named. In that order of
// weakness: the "proxy" key of sets.ini overrides the system, the tool's
// --proxy overrides both for one run.
namespace ProxySettings {

inline constexpr char kSettingsKey[] = "proxy";
// The value that means "no proxy, even where the system names one".
inline constexpr char kDirectValue[] = "none";

struct Choice
{
    enum class Kind { System, Direct, Given };
    Kind kind = Kind::System;
    QNetworkProxy proxy; // Given: an HTTP proxy, with the credentials its address held
};

// Reads "none" or "http://[user[:password]@]host:port". Returns false and
// leaves the reason in *error (the text without any password) otherwise.
bool parse(const QString& text, Choice* choice, QString* error);

// The "proxy" key of sets.ini in the current directory; the system's proxy
// when the key is missing, or (with a warning) when it cannot be read.
Choice configured();

// "http://host:port" of a proxy, never its credentials; "no proxy" for a
// direct connection.
QString describe(const QNetworkProxy& proxy);

// The proxy the environment names for url, as curl and most Unix programs
// read it: https_proxy for https (else http_proxy), http_proxy for http,
// each in lower or upper case, the lower case winning; no_proxy (either
// case) lists host names and domain suffixes (".corp.example" or
// "corp.example" both match "fw.corp.example"), "host:port" entries, or
// "*" for everything. Loopback addresses and "localhost" are always reached
// directly: a proxy elsewhere could not reach this computer's own services.
// A direct connection when nothing applies.
QNetworkProxy fromEnvironment(const QUrl& url, const QProcessEnvironment& environment);

// The system's proxy for a request to url: the environment on Linux and
// other Unix systems, Qt's reading of the system settings on Windows and
// macOS.
QNetworkProxy systemProxyFor(const QUrl& url);

// Applies systemProxyFor() to every request of a network access manager.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
};

} // namespace ProxySettings
