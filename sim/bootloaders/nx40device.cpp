/*
 * Plays a serial unit that is either in its application or in its bootloader; m_bootloader decides
 * which of the two reads incoming bytes. In the application, bytes are gathered into lines, and
 * the boot command switches both the mode and the baud rate. In the bootloader, bytes go to the
 * base class, and onFrame() records write and data frames and has answer() acknowledge them or
 * spoil the acknowledgement. An accepted start frame schedules startApplication(), which leads
 * back to the application. Frames, counters and faults are guarded by m_stateMutex, which is
 * released before anything is sent, scheduled or set to another rate.
 */
#include "nx40device.h"

namespace SimBoot {

Nx40Device::Nx40Device(const Info& info, qint32 applicationBaudRate, const QByteArray& identity)
    : SimSerial::Nx40Bootloader(info), m_applicationRate(applicationBaudRate), m_identity(identity)
{
    setBaudRate(applicationBaudRate);
    // Comes last, once the members and overrides that received bytes lead to are in place.
    start();
}

Nx40Device::~Nx40Device()
{
    // Called here because the members and overrides of this class are gone by the time a base
    // destructor runs.
    stop();
}

// Takes effect from the next frame or line. It does not wake a hung unit: m_hung changes only in
// startApplication().
void Nx40Device::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_faults = faults;
}

void Nx40Device::enterBootloader()
{
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_bootloader = true;
    }
    setBaudRate(SimSerial::kBootloaderBaud);
}

bool Nx40Device::inBootloader() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_bootloader;
}

QList<QByteArray> Nx40Device::dataFrames() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_frames;
}

QList<quint8> Nx40Device::dataCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_commands;
}

QByteArray Nx40Device::payload() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    QByteArray all;
    for (const QByteArray& data : m_frames)
        all += data;
    return all;
}

// Refused start frames count too, so this can exceed imagesStarted().
int Nx40Device::startFrames() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_starts;
}

int Nx40Device::bootCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_bootCommands;
}

int Nx40Device::versionRequests() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_versionRequests;
}

int Nx40Device::restartCount() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_restarts;
}

int Nx40Device::imagesStarted() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_imagesStarted;
}

void Nx40Device::startApplication()
{
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_bootloader = false;
        ++m_imagesStarted;
        m_hung = m_faults.hangsAfterStart;
        if (!m_hung)
            ++m_restarts;
        // A partial line left from before the bootloader ran would otherwise be joined to the
        // first new command.
        m_line.clear();
    }
    setBaudRate(m_applicationRate);
}

QByteArray Nx40Device::noise()
{
    return QByteArray::fromHex("00ff130d0a5a");
}

QByteArray Nx40Device::acknowledgement()
{
    return frame(kOk, QByteArray()); // 0xAF 0x02 0x07 0x15
}

void Nx40Device::onReceived(const QByteArray& bytes)
{
    bool bootloader;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        bootloader = m_bootloader;
    }
    if (bootloader) {
        SimSerial::Nx40Bootloader::onReceived(bytes);
        return;
    }
    // m_line outlives the call, so a command split over two chunks is still recognised.
    for (char byte : bytes) {
        if (byte != '\r' && byte != '\n') {
            m_line += byte;
            continue;
        }
        const QByteArray line = m_line;
        m_line.clear();
        // The line ends around a command give empty lines: "\n\rBOOTLOADER\n" yields two of them,
        // then "BOOTLOADER".
        if (line.isEmpty())
            continue;
        onApplicationLine(line);
        // The bootloader starts at its own rate; what follows the command in
        // this chunk was sent before the host could know.
        if (inBootloader())
            return;
    }
}

void Nx40Device::onApplicationLine(const QByteArray& line)
{
    bool boot = false;
    bool answer = false;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        // Ignored commands are not counted either.
        if (m_faults.silentApplication || m_hung)
            return;
        if (line == "BOOTLOADER") {
            ++m_bootCommands;
            boot = true;
        } else if (line == "VER" && !m_identity.isEmpty()) {
            ++m_versionRequests;
            answer = true;
        }
    }
    // Runs after the lock is released: enterBootloader() takes the same mutex, which is not
    // recursive.
    if (boot)
        enterBootloader();
    else if (answer)
        send(m_identity + "\r\n");
}

void Nx40Device::onFrame(quint8 code, const QByteArray& payload)
{
    if (code == kWrite || code == kData) {
        int index;
        {
            std::lock_guard<std::mutex> guard(m_stateMutex);
            // A write frame begins a new image, so the lists hold the last image only and frame
            // numbers restart at 0.
            if (code == kWrite) {
                m_frames.clear();
                m_commands.clear();
            }
            // Taken before the append, so the write frame is number 0 and atFrame = 2 spoils the
            // second data frame after it.
            index = int(m_frames.size());
            m_frames.append(payload);
            m_commands.append(code);
        }
        Faults faults;
        {
            std::lock_guard<std::mutex> guard(m_stateMutex);
            faults = m_faults;
        }
        answer(index == faults.atFrame ? faults.fault : Fault::None, faults);
        return;
    }
    if (code == kStartApp) {
        Faults faults;
        {
            std::lock_guard<std::mutex> guard(m_stateMutex);
            ++m_starts;
            faults = m_faults;
        }
        // A refused start schedules nothing, so the unit stays in its bootloader.
        if (faults.refuseStart) {
            send(frame(kError, QByteArray(1, '\x01'))); // with a reason byte
            return;
        }
        // Only the answer is spoiled: even with Fault::Silent the application starts afterwards.
        // With ackDelayMs at 50 that is after 150 ms.
        answer(faults.startFault, faults);
        // The acknowledgement goes out at the bootloader's rate first.
        if (faults.startFault != Fault::Unplug)
            schedule(faults.ackDelayMs + kRestartDelayMs, [this] { startApplication(); });
        return;
    }
    SimSerial::Nx40Bootloader::onFrame(code, payload);
}

// Sends the acknowledgement, or what `fault` makes of it.
void Nx40Device::answer(Fault fault, const Faults& faults)
{
    const QByteArray ack = acknowledgement();
    QByteArray broken = ack;
    // Flipping the lowest bit always gives a wrong CRC, here 0x14 instead of 0x15.
    broken[3] = char(ack.at(3) ^ 0x01);
    switch (fault) {
    case Fault::None:
        send(ack, faults.ackDelayMs);
        break;
    case Fault::Silent:
        break;
    case Fault::BadCrc:
        send(broken, faults.ackDelayMs);
        break;
    case Fault::BadCrcThenGood:
        send(broken, faults.ackDelayMs);
        send(ack, faults.splitGapMs);
        break;
    case Fault::Short:
        send(ack.left(3), faults.ackDelayMs);
        break;
    case Fault::OverLong: {
        QByteArray claimsMore = ack;
        // The length byte becomes 4 instead of 2, so a reader waits for two bytes that never come.
        claimsMore[1] = char(ack.at(1) + 2);
        send(claimsMore, faults.ackDelayMs);
        break;
    }
    case Fault::Split:
        send(ack.left(2), faults.ackDelayMs);
        send(ack.mid(2), faults.splitGapMs);
        break;
    case Fault::NoiseBefore:
        send(noise() + ack, faults.ackDelayMs);
        break;
    case Fault::NoiseAfter:
        send(ack + noise(), faults.ackDelayMs);
        break;
    case Fault::Garbage:
        send(noise(), faults.ackDelayMs);
        break;
    case Fault::Refuse:
        send(frame(kError, QByteArray()), faults.ackDelayMs);
        break;
    case Fault::Unplug:
        unplug();
        break;
    }
}

} // namespace SimBoot
