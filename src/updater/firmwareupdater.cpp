/*
 * Holds the shared part of the bootloader drivers: a whole write of one or two passes, its
 * progress count and the stop check. writeImage() sets up the count and calls the protocol's
 * update(), then writeSecondPass() if the layout asks for it and the first pass went well. A pass
 * calls beginPass() before reportPassProgress(), which adds to the count that beginPass() noted.
 */
#include "firmwareupdater.h"

#include "core/deviceaccess.h"

#include <QDebug>
#include <QIODevice>
#include <QSerialPort>

FirmwareUpdater::FirmwareUpdater(const UpdaterTimings& timings, QObject* parent)
    : QObject(parent), m_timings(timings)
{
}

FirmwareUpdater::~FirmwareUpdater() = default;

bool FirmwareUpdater::stopRequested() const
{
    // Either source is enough; the token is optional.
    return m_stopRequested.load() || (m_cancelToken && m_cancelToken->load());
}

UpdaterResult FirmwareUpdater::writeImage(const KvDeviceInfo& device, QIODevice* image,
                                          const PassLayout& layout)
{
    // Taken before update() reads forward, since the second pass needs absolute positions: a
    // payload at 100 with a first pass of 4096 continues at 4196.
    const qint64 payloadStart = image->pos();
    m_written = WriteCount();
    m_written.total = image->size() - payloadStart;
    m_written.wholeWrite = true;
    UpdaterResult result = update(device, image, layout.onePass ? 0 : layout.firstPassBytes);
    qInfo() << "state = pfwu->update" << result.ok();
    if (result.ok() && !layout.onePass)
        result = writeSecondPass(device, image, payloadStart + layout.firstPassBytes,
                                 image->size());
    m_written.wholeWrite = false;
    return result;
}

UpdaterResult FirmwareUpdater::writeSecondPass(const KvDeviceInfo&, QIODevice*, qint64, qint64)
{
    return UpdaterResult::success();
}

void FirmwareUpdater::beginPass(qint64 passBytes)
{
    // An update() called on its own counts just its pass; within writeImage() the second pass
    // starts from what the first reached.
    if (!m_written.wholeWrite)
        m_written = WriteCount{0, passBytes, 0, false};
    m_written.passStart = m_written.done;
}

void FirmwareUpdater::reportPassProgress(qint64 passDone)
{
    // A pass that sends whole reports may send a few bytes more than it was
    // asked for; they are counted with the pass that asked.
    m_written.done = qMin(m_written.passStart + passDone, m_written.total);
    emit progress(m_written.done, m_written.total);
}

UpdaterResult FirmwareUpdater::openFailure(const QSerialPort& port, const QString& otherwise)
{
    const QString refusal = DeviceAccess::portRefusalText(port);
    if (!refusal.isEmpty())
        return UpdaterResult::accessRefused(refusal);
    return UpdaterResult::deviceFailure(otherwise);
}
