#include "firmwarequery.h"

#include "firmwareimage.h"

#include <QByteArrayList>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>

namespace {

// Set by the build from the project version.
constexpr char kProgramVersion[] = FERMLINK_VERSION;

bool isWebAddress(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// One "key=value" of the query, the value as the percent-encoded bytes of its
// UTF-8 text, so that it arrives as it was. QUrlQuery is not used for this:
// it takes "%" as the start of an escape, leaves "+" (which services read as
// a blank), and encodes the noncharacters above the first plane (U+1FFFE,
// U+BFFFF, ...) as an encoded lone surrogate, which is not UTF-8 at all.
// Characters a query may carry as they are stay readable; "&", "=", "+",
// "#" and "%" are always encoded.
QByteArray queryItem(const char* key, const QString& value)
{
    static const QByteArray kLiteral = QByteArrayLiteral("!$'()*,;:@/?");
    return QByteArray(key) + '=' + value.toUtf8().toPercentEncoding(kLiteral);
}

} // namespace

QUrl FirmwareQuery::serverAddress()
{
    QSettings settings(QString::fromLatin1(kSettingsFile), QSettings::IniFormat);
    QString text = settings.value(QLatin1String(kServerKey), QString::fromLatin1(kDefaultServer))
                       .toString()
                       .trimmed();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const QUrl url(text, QUrl::StrictMode);
    if (isWebAddress(url))
        return url;
    qWarning() << "Ignoring the firmware server setting" << text << "- not an http(s) address";
    return QUrl(QString::fromLatin1(kDefaultServer));
}

QString FirmwareQuery::modelValue(const QString& deviceName)
{
    QString model = deviceName.toLower();
    model.remove(QLatin1Char('-'));
    model.remove(QLatin1Char(' '));
    const int boot = model.indexOf(QLatin1String("boot"));
    if (boot >= 0)
        model.remove(boot, 4);
    return model;
}

QString FirmwareQuery::serialValue(const KvDeviceInfo& device, const QString& serialLabel)
{
    if (device.type() == KvDeviceInfo::HID)
        return device.serial();
    return serialLabel.isEmpty() ? QString::fromLatin1(kUnknownSerialNumber) : serialLabel;
}

QString FirmwareQuery::osValue(const QString& prettyProductName)
{
    QString os = prettyProductName;
    os.replace(QLatin1Char(' '), QLatin1Char('-'));
    return os.toLower();
}

FirmwareQuery::Values FirmwareQuery::valuesFor(const KvDeviceInfo& device,
                                               const QString& serialLabel, const QString& revision,
                                               quint32 firmwareMajor, quint32 firmwareMinor,
                                               const QByteArray& statistics)
{
    Values values;
    values.model = modelValue(KvDeviceInfo::deviceName(device));
    values.serial = serialValue(device, serialLabel);
    values.revision = revision.isEmpty() ? QString::fromLatin1(kUnknownRevision) : revision;
    values.os = osValue(QSysInfo::prettyProductName());
    values.cpu = QSysInfo::currentCpuArchitecture();
    values.language = QLocale::languageToString(QLocale::system().language());
    values.program = programVersion();
    values.firmware = QStringLiteral("%1.%2").arg(firmwareMajor).arg(firmwareMinor);
    values.statistics = QString::fromUtf8(statistics);
    return values;
}

FirmwareQuery::Values FirmwareQuery::valuesForModel(const QString& model)
{
    Values values;
    values.forUnit = false;
    values.model = modelValue(model);
    values.os = osValue(QSysInfo::prettyProductName());
    values.cpu = QSysInfo::currentCpuArchitecture();
    values.language = QLocale::languageToString(QLocale::system().language());
    values.program = programVersion();
    return values;
}

QString FirmwareQuery::programVersion()
{
    return QString::fromLatin1(kProgramVersion);
}

QUrl FirmwareQuery::buildUrl(const QUrl& server, const Values& values)
{
    QByteArrayList items;
    const auto add = [&items](const char* key, const QString& value) {
        items.append(queryItem(key, value));
    };
    add("app", QStringLiteral("fermlink"));
    add("model", values.model);
    if (values.forUnit) {
        add("sn", values.serial);
        add("revision", values.revision);
    }
    add("os", values.os);
    add("cpu", values.cpu);
    add("lang", values.language);
    add("sw", values.program);
    if (values.forUnit)
        add("fw", values.firmware);
    if (!values.statistics.isEmpty())
        add("info", values.statistics);

    QUrl url(server.toString() + QLatin1String(kQueryPath), QUrl::TolerantMode);
    // Fully encoded already: StrictMode keeps every escape as it is.
    url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    return url;
}

QUrl FirmwareQuery::versionQueryUrl(const KvDeviceInfo& device, const QString& serialLabel,
                                    const QString& revision, quint32 firmwareMajor,
                                    quint32 firmwareMinor, const QByteArray& statistics)
{
    return buildUrl(serverAddress(), valuesFor(device, serialLabel, revision, firmwareMajor,
                                               firmwareMinor, statistics));
}

bool FirmwareQuery::hasDeviceOldestVer(const QString& deviceVersion, const QString& internetVersion)
{
    if (deviceVersion == internetVersion)
        return false;
    // The service's text must be exactly "major.minor" in ASCII digits, each
    // part within 32 bits; anything else is shown as given but never offered
    // as newer.
    static const QRegularExpression kVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,9})\\.([0-9]{1,9})")));
    const QRegularExpressionMatch internet = kVersion.match(internetVersion);
    if (!internet.hasMatch())
        return false;
    const QStringList device = deviceVersion.split(QLatin1Char('.'));
    if (device.size() != 2)
        return true;
    // The device's text is the program's own; a part that is not a number
    // reads as 0.
    const qint64 deviceMajor = device.at(0).toInt();
    const qint64 deviceMinor = device.at(1).toInt();
    const qint64 internetMajor = internet.captured(1).toInt();
    const qint64 internetMinor = internet.captured(2).toInt();
    return deviceMajor < internetMajor ||
           (deviceMajor == internetMajor && deviceMinor < internetMinor);
}

bool FirmwareQuery::imageFitsModel(quint32 imageMagic, const QByteArray& imageName,
                                   const QString& model)
{
    if (imageMagic == ModelMagic::HID) {
        QString firstLine = QString::fromUtf8(imageName).section(QLatin1Char('\n'), 0, 0);
        firstLine.remove(QStringLiteral("-ORBIT"));
        const QString named = modelValue(firstLine);
        return !named.isEmpty() && model.contains(named);
    }
    // The model each image magic designates, as the service names models.
    static const QHash<quint32, QString> kModels = {
        {ModelMagic::NX260Z, "nx260orbit"},
        {ModelMagic::NX260Z2, "nx260orbit"},
        {ModelMagic::HIDKADE, "pxkade"},
        {ModelMagic::HID45z, "nx45orbit"},
        {ModelMagic::NX65BLE, "nx65orbit"},
        {ModelMagic::NX65R2, "nx65orbit"},
        {ModelMagic::WAND260, "wand260"},
        {ModelMagic::WANDPLUS, "wandplus"},
        {ModelMagic::WANDULTRA, "wandultra"},
        {ModelMagic::WAND520, "wand520"},
        {ModelMagic::OSTRAND, "ostrandcta"},
        {ModelMagic::NX40VORN, "nx40vorn"},
        {ModelMagic::NX2400Z, "nx2400orbit"},
        {ModelMagic::NX3300Z, "nx3300orbit"},
        {ModelMagic::NX680Z, "nx680orbit"},
        {ModelMagic::NX1700Z, "nx1700orbit"},
        {ModelMagic::NX1700ZSE, "nx1700orbitse"},
        {ModelMagic::VORNII, "vornii"},
        {ModelMagic::GLANCE, "glance"},
        {ModelMagic::GLANCEEINK, "glanceeink"},
        {ModelMagic::TUNEX, "tunex"},
        {ModelMagic::BRANDLE, "brandle3900"},
        {ModelMagic::SUPPLY_520, "deckhandsupply"},
        {ModelMagic::SUPPLY_640, "deckhandsupply640"},
        {ModelMagic::QV1c07, "qv1c07"},
        {ModelMagic::QV3d18, "qv3d18"},
        {ModelMagic::QV5e29, "qv5e29"},
        {ModelMagic::QV7a3b, "qv7a3b"},
        {ModelMagic::QV9b4c, "qv9b4c"},
        {ModelMagic::QVb05d, "qvb05d"},
        {ModelMagic::QVc16e, "qvc16e"},
        {ModelMagic::QVd27f, "qvd27f"},
        {ModelMagic::QVe380, "qve380"},
        {ModelMagic::QVf491, "qvf491"},
        {ModelMagic::QV05a2, "qv05a2"},
        {ModelMagic::QV16b3, "qv16b3"},
        {ModelMagic::QV27c4, "qv27c4"},
        {ModelMagic::QV38d5, "qv38d5"},
        {ModelMagic::QV49e6, "qv49e6"},
        {ModelMagic::QV5af7, "qv5af7"},
        {ModelMagic::QV6b08, "qv6b08"},
        {ModelMagic::QV7c19, "qv7c19"},
        {ModelMagic::QV8d2a, "qv8d2a"},
        {ModelMagic::QV9e3b, "qv9e3b"},
        {ModelMagic::QVaf4c, "qvaf4c"},
        {ModelMagic::DECKHAND_TURNLINK, "deckhand_turnlink"},
        {ModelMagic::DECKHAND_PLEXO, "deckhand_plexo"},
        {ModelMagic::PAIRO, "pairo"},
        {ModelMagic::PAIRO_U, "pairou"},
    };
    return kModels.value(imageMagic) == model && !model.isEmpty();
}
