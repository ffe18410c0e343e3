/*
 * Fetches firmware images and stores them in a bundle directory. The images come either from the
 * firmware service, asked once per model, or from check-only jobs on the attached devices. Both
 * ways return the images in memory and report failures through a shared status, in which the first
 * failure counts. run() then stores all images in one call and prints a result for each; an
 * interrupt noticed before that call means nothing is stored.
 */
#include "bundlefetch.h"

#include "console.h"
#include "devicecatalog.h"
#include "devicejob.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "jobbatch.h"

#include "core/bundlemanifest.h"
#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "core/outsidetext.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFetch, "fetch", QtInfoMsg)

namespace {

const char kToolName[] = "fermlink-cli";

QString hex32(quint32 value)
{
    // toUpper() also raises the x of the prefix, which replace() puts back: 0x1a2b comes out as
    // 0x00001A2B.
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

} // namespace

BundleFetch::BundleFetch(const Options& options, InterruptWatcher& interrupt)
    : m_options(options), m_interrupt(interrupt)
{
}

void BundleFetch::fail(const QString& what, const QString& reason, int status,
                       int* firstStatus) const
{
    Console::errLine(
        QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(kToolName), what, reason));
    // Each failure is printed, but the first one sets the exit status: a network failure followed
    // by a refused image still ends as NetworkFailure.
    if (*firstStatus == ExitStatus::Success)
        *firstStatus = status;
}

int BundleFetch::run()
{
    int status = ExitStatus::Success;
    QList<Fetched> fetched;
    if (m_options.attached) {
        fetched = fetchForAttached(&status);
    } else {
        QStringList asked;
        for (const QString& model : std::as_const(m_options.models)) {
            if (m_interrupt.interrupted())
                break;
            // "NX-65 ORBIT" and "nx65orbit" are one model.
            if (asked.contains(FirmwareQuery::modelValue(model)))
                continue;
            // Noted before the fetch, so a model that fails is not asked for again when it is
            // listed twice.
            asked.append(FirmwareQuery::modelValue(model));
            if (std::optional<Fetched> one = fetchModel(model, &status))
                fetched.append(*one);
        }
    }
    // Tested before anything is stored: after an interrupt even complete images are discarded, and
    // Stopped replaces any earlier failure.
    if (m_interrupt.interrupted())
        return ExitStatus::Stopped;
    // No image and no reported failure, as with an empty model list, must not end as a success.
    if (fetched.isEmpty())
        return status == ExitStatus::Success ? int(ExitStatus::NetworkFailure) : status;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<BundleManifest::Image> images;
    for (const Fetched& one : std::as_const(fetched))
        images.append({BundleManifest::describe(one.model, one.version, one.bytes, one.link, now,
                                                FirmwareQuery::programVersion()),
                       one.bytes});
    QList<BundleManifest::Change> changes;
    QString error;
    // Images that did arrive are stored although others failed; status still holds the first
    // failure and is returned at the end.
    if (!BundleManifest::store(m_options.dir, images, &changes, &error)) {
        fail(QDir::toNativeSeparators(m_options.dir), error, ExitStatus::DeviceFailure, &status);
        return status;
    }
    for (int i = 0; i < images.size(); ++i) {
        const BundleManifest::Entry& entry = images.at(i).entry;
        // This relies on store() filling changes with one item per image, in the same order.
        const QString change = changes.at(i) == BundleManifest::Change::Added ? tr("added")
                               : changes.at(i) == BundleManifest::Change::Replaced
                                   ? tr("replaced")
                                   : tr("unchanged");
        // The version is text from the service, so it is reduced to one line before it reaches the
        // console or the log.
        const QString version = OutsideText::singleLine(entry.version);
        if (m_options.style == ProgressView::Style::Json) {
            Console::outJson({{"event", "fetched"},
                              {"model", entry.model},
                              {"version", version},
                              {"file", entry.fileName},
                              {"size", entry.sizeBytes},
                              {"magic", hex32(entry.magic)},
                              {"crc32", hex32(entry.payloadCrc)},
                              {"sha256", QString::fromLatin1(entry.sha256Hex)},
                              {"change", change}});
            // In JSON style the event is all that is written; the log line below is skipped as
            // well.
            continue;
        }
        Console::outLine(
            tr("%1 %2 -> %3 (%4 bytes, CRC-32 %5): %6")
                .arg(entry.model, version, QDir(m_options.dir).filePath(entry.fileName))
                .arg(entry.sizeBytes)
                .arg(hex32(entry.payloadCrc), change));
        qCInfo(lcFetch).noquote() << "Bundle" << m_options.dir << entry.model << version
                                  << entry.fileName << change;
    }
    return status;
}

std::optional<BundleFetch::Fetched> BundleFetch::fetchModel(const QString& model, int* status)
{
    const QString modelValue = FirmwareQuery::modelValue(model);
    const QUrl server =
        m_options.server.isEmpty() ? FirmwareQuery::serverAddress() : m_options.server;
    const QUrl query = FirmwareQuery::buildUrl(server, FirmwareQuery::valuesForModel(model));
    qCInfo(lcFetch).noquote() << "Asking for" << modelValue << "at" << query.toString();

    Downloader client;
    if (m_options.proxy)
        client.setProxy(*m_options.proxy);
    // One loop serves both steps, the query and the download; each completion signal ends the
    // exec() of its step.
    QEventLoop loop;
    QObject::connect(&client, &Downloader::downloadInfoComplete, &loop, &QEventLoop::quit);
    QObject::connect(&client, &Downloader::downloadFileComplete, &loop, &QEventLoop::quit);
    // With loop as the context object this connection ends when the function returns; the
    // interrupt watcher lives on and would otherwise call into dead locals.
    QObject::connect(&m_interrupt, &InterruptWatcher::interrupt, &loop, [&client, &loop] {
        client.abort();
        loop.quit();
    });

    client.startDownloadInfo(query);
    loop.exec();
    // Asked before error(), so that a request cut off by abort() is not reported as a network
    // failure.
    if (m_interrupt.interrupted())
        return std::nullopt;
    if (!client.error().isEmpty()) {
        fail(modelValue, tr("Network error: ") + OutsideText::singleLine(client.error()),
             ExitStatus::NetworkFailure, status);
        return std::nullopt;
    }
    if (!client.hasDownloadLink()) {
        fail(modelValue, tr("the firmware service offers no image for this model"),
             ExitStatus::NetworkFailure, status);
        return std::nullopt;
    }
    Fetched fetched;
    fetched.model = modelValue;
    fetched.version = client.version();
    fetched.link = client.downloadLink();

    // A refused link completes from the event loop as well.
    client.startDownloadFw();
    loop.exec();
    if (m_interrupt.interrupted())
        return std::nullopt;
    if (!client.error().isEmpty()) {
        fail(modelValue, OutsideText::singleLine(client.error()), ExitStatus::NetworkFailure,
             status);
        return std::nullopt;
    }
    fetched.bytes = client.takeFile();

    const FirmwareImage::CheckResult check = FirmwareImage::checkBytes(fetched.bytes);
    if (check != FirmwareImage::CheckResult::Ok) {
        fail(modelValue, FirmwareImage::checkMessageText(check), ExitStatus::ImageRefused, status);
        return std::nullopt;
    }
    // Dereferenced without a test, which relies on checkBytes() having returned Ok above.
    const FirmwareImage::Header header = *FirmwareImage::readHeader(fetched.bytes);
    // An intact image can still belong to another model, so the header's magic and name are
    // compared with the model asked for.
    if (!FirmwareQuery::imageFitsModel(header.magic, header.name, modelValue)) {
        fail(modelValue,
             tr("the image offered is not for this model (magic %1)").arg(hex32(header.magic)),
             ExitStatus::ImageRefused, status);
        return std::nullopt;
    }
    return fetched;
}

QList<BundleFetch::Fetched> BundleFetch::fetchForAttached(int* status)
{
    const QList<DeviceCatalog::Entry> attached = DeviceCatalog::attached();
    if (attached.isEmpty()) {
        // The empty list together with NoSuchDevice makes run() return that status.
        Console::errLine(tr("%1: no device is attached").arg(QString::fromLatin1(kToolName)));
        *status = ExitStatus::NoSuchDevice;
        return {};
    }
    ProgressView view(m_options.style == ProgressView::Style::Json ? ProgressView::Style::Json
                                                                   : ProgressView::Style::Quiet);
    JobBatch batch(view, m_interrupt);
    DeviceJob::Image fromService;
    fromService.server = m_options.server;
    fromService.proxy = m_options.proxy;
    for (const DeviceCatalog::Entry& entry : attached)
        batch.add(entry.device, fromService);
    // Asked, downloaded and checked against each unit as an update would;
    // nothing is written. One at a time: one reset at a time.
    batch.run(UpdateSession::Operation::CheckImage, batch.jobs(), 1);

    QList<Fetched> fetched;
    for (DeviceJob* job : batch.jobs()) {
        UpdateSession& session = job->session();
        // A job that has not ended yields neither image nor failure; if that leaves nothing at
        // all, run() returns Stopped or NetworkFailure.
        if (!job->hasEnded())
            continue;
        if (!job->result().ok()) {
            // simplified() folds line breaks and runs of spaces, so the message stays on one line.
            fail(job->unit(), job->result().errorText.simplified(),
                 DeviceJob::statusOf(job->result()), status);
        } else {
            Fetched one;
            one.model = FirmwareQuery::modelValue(session.deviceReport().modelName);
            one.version = session.latestVersion();
            one.link = session.serviceClient()->downloadLink();
            one.bytes = session.image();
            // One image per model is enough: with two units of the same model attached, the second
            // adds nothing.
            const bool known =
                std::any_of(fetched.cbegin(), fetched.cend(),
                            [&one](const Fetched& f) { return f.model == one.model; });
            if (!known)
                fetched.append(one);
        }
        // The units were reset to show what they run: where they are now.
        const QString where = job->deviceStateAdvice();
        // Reached for failed units too, since they may need the advice as much as the others.
        if (!where.isEmpty() && m_options.style != ProgressView::Style::Json)
            Console::errLine(QStringLiteral("%1: %2: %3")
                                 .arg(QString::fromLatin1(kToolName), job->unit(), where));
        // Comes last, after image, version, link and advice have been taken from the job.
        session.releaseUnit();
    }
    return fetched;
}
