/*
 * Turns two kinds of proxy text, the user's setting and the variables of the environment, into
 * QNetworkProxy values. Both pass through one address reader, strict for the setting and lenient
 * for the environment, which hands its reason for a refusal back to the caller. A refused setting
 * falls back to the system's choice, a refused variable to a direct connection, each with a
 * warning in the log. Nothing is kept here between calls: the factory works out the answer anew
 * for each query.
 */
#include "proxysettings.h"

#include "firmwarequery.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>

Q_LOGGING_CATEGORY(lcProxy, "proxy", QtInfoMsg)

namespace {

// The port curl and most Unix programs assume when a proxy variable names
// none.
constexpr int kDefaultProxyPort = 1080;

// The text of a proxy address fit for a message: without its password.
QString withoutPassword(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.password().isEmpty())
        return text;
    return url.toString(QUrl::RemovePassword);
}

// An HTTP proxy from its address. A variable of the environment may leave out
// the scheme and the port; the user's own setting names both.
bool readProxyAddress(const QString& text, bool lenient, QNetworkProxy* proxy, QString* error)
{
    QString address = text.trimmed();
    // Without the scheme, "fw.corp.example:3128" would parse as the scheme "fw.corp.example" with
    // the path "3128", and no host would be found.
    if (lenient && !address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("http://"));
    const QUrl url(address, QUrl::StrictMode);
    const QString shown = withoutPassword(text.trimmed());
    if (!url.isValid() || url.host().isEmpty()) {
        *error = QCoreApplication::translate("ProxySettings",
                                             "%1: not a proxy address (http://host:port)")
                     .arg(shown);
        return false;
    }
    if (url.scheme() != QLatin1String("http")) {
        *error = QCoreApplication::translate(
                     "ProxySettings", "%1: only an HTTP proxy (http://host:port) can be used")
                     .arg(shown);
        return false;
    }
    if (url.port() < 0 && !lenient) {
        *error = QCoreApplication::translate("ProxySettings",
                                             "%1: the proxy's port is missing (http://host:port)")
                     .arg(shown);
        return false;
    }
    const QString path = url.path();
    if (!path.isEmpty() && path != QLatin1String("/")) {
        *error = QCoreApplication::translate("ProxySettings",
                                             "%1: a proxy address has no path (http://host:port)")
                     .arg(shown);
        return false;
    }
    *proxy =
        QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(kDefaultProxyPort)),
                      url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
    return true;
}

QString variable(const QProcessEnvironment& environment, const QString& lowerName)
{
    const QString lower = environment.value(lowerName).trimmed();
    // A lower-case variable that is empty or holds only blanks counts as not set, so it does not
    // hide the upper-case one.
    return lower.isEmpty() ? environment.value(lowerName.toUpper()).trimmed() : lower;
}

bool isLoopback(const QString& host)
{
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// One entry of no_proxy against the host and port of a request.
bool noProxyEntryMatches(QString entry, const QString& host, int port)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == QLatin1String("*"))
        return true;
    // "host:port" (not an IPv6 address, which has several colons).
    if (entry.count(QLatin1Char(':')) == 1) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        bool numeric = false;
        // With a port the entry holds for that port alone: "fw.corp.example:8443" does not match a
        // request to port 443. A port that is no number makes the whole entry match nothing.
        const int entryPort = entry.mid(colon + 1).toInt(&numeric);
        if (!numeric || entryPort != port)
            return false;
        entry.truncate(colon);
    }
    // The two steps build on each other: "*.corp.example" becomes ".corp.example" here and
    // "corp.example" below, so all three spellings match alike.
    if (entry.startsWith(QLatin1String("*.")))
        entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    // The dot put in front keeps the match to whole labels: "corp.example" matches
    // "fw.corp.example" but not "mycorp.example".
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

} // namespace

bool ProxySettings::parse(const QString& text, Choice* choice, QString* error)
{
    // Compared before any address is read, since the strict reader would refuse the bare word.
    if (text.trimmed().compare(QLatin1String(kDirectValue), Qt::CaseInsensitive) == 0) {
        *choice = Choice{Choice::Kind::Direct, QNetworkProxy(QNetworkProxy::NoProxy)};
        return true;
    }
    QNetworkProxy proxy;
    // On failure *choice stays as the caller had it.
    if (!readProxyAddress(text, false, &proxy, error))
        return false;
    *choice = Choice{Choice::Kind::Given, proxy};
    return true;
}

ProxySettings::Choice ProxySettings::configured()
{
    const QSettings settings(QString::fromLatin1(FirmwareQuery::kSettingsFile),
                             QSettings::IniFormat);
    const QString text = settings.value(QLatin1String(kSettingsKey)).toString();
    Choice choice;
    // A key that is there but blank counts as missing, without a warning.
    if (text.trimmed().isEmpty())
        return choice;
    QString error;
    if (!parse(text, &choice, &error)) {
        qCWarning(lcProxy).noquote() << "Ignoring the proxy setting:" << error;
        return Choice();
    }
    return choice;
}

QString ProxySettings::describe(const QNetworkProxy& proxy)
{
    // A default-constructed proxy has no host name and so reads as "no proxy" too.
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.hostName().isEmpty())
        return QCoreApplication::translate("ProxySettings", "no proxy");
    // Built up from host and port alone, so user name and password have no way into the text.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toString();
}

QNetworkProxy ProxySettings::fromEnvironment(const QUrl& url,
                                             const QProcessEnvironment& environment)
{
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    // The entries of no_proxy are lowered as well, and the comparison with them is case-sensitive.
    const QString host = url.host().toLower();
    if (host.isEmpty() || isLoopback(host))
        return direct;
    const bool https = url.scheme() == QLatin1String("https");
    const int port = url.port(https ? 443 : 80);
    // An unset variable splits into a single empty entry, which matches nothing.
    const QStringList exceptions =
        variable(environment, QStringLiteral("no_proxy")).split(QLatin1Char(','));
    for (const QString& entry : exceptions) {
        if (noProxyEntryMatches(entry, host, port))
            return direct;
    }
    QString address;
    if (https)
        address = variable(environment, QStringLiteral("https_proxy"));
    if (address.isEmpty())
        address = variable(environment, QStringLiteral("http_proxy"));
    if (address.isEmpty())
        return direct;
    QNetworkProxy proxy;
    QString error;
    // A refused https_proxy ends in a direct connection; http_proxy is not tried in its place.
    if (!readProxyAddress(address, true, &proxy, &error)) {
        qCWarning(lcProxy).noquote() << "Ignoring the proxy of the environment:" << error;
        return direct;
    }
    return proxy;
}

QNetworkProxy ProxySettings::systemProxyFor(const QUrl& url)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // Only the first proxy of the system's list is used; an empty list means a direct connection.
    return proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
#else
    // Qt's own reading of the environment takes only the lower-case names.
    return fromEnvironment(url, QProcessEnvironment::systemEnvironment());
#endif
}

QList<QNetworkProxy> ProxySettings::SystemProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    // Qt expects at least one entry, and a direct connection is one too, of type NoProxy.
    return {systemProxyFor(query.url())};
}
