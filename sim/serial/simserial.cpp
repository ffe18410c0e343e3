/*
 * Runs a simulated serial device on the master side of a pseudo-terminal. One thread loops through
 * unplug requests, due actions, input and output; other threads leave their wishes under m_mutex
 * or in atomic flags for the next pass. Bytes get through unchanged only while the rate set on the
 * slave side equals the device's own. Hooks and actions run without m_mutex held, so they may call
 * send(), schedule() or unplug().
 */
#include "simserial.h"

#include <QFile>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace SimSerial {

namespace {

constexpr int kBitsPerByte = 10; // 8N1: start bit, eight data bits, stop bit
constexpr int kIdlePollMs = 10;
constexpr auto kBusyStep = std::chrono::milliseconds(1);
// The most a paced line may send in one go after an idle spell.
constexpr double kBurstSeconds = 0.005;

// The speed constants are codes, not necessarily the rate as a number, hence the table. An
// unlisted speed gives 0, which matches no real device rate and so counts as a mismatch.
qint32 rateOf(speed_t speed)
{
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    default:
        return 0;
    }
}

} // namespace

Device::Device(qint32 baudRate) : m_baudRate(baudRate) {}

Device::~Device()
{
    stop();
    closeTerminal();
}

bool Device::start()
{
    if (m_running)
        return true;
    if (!openTerminal())
        return false;
    // Set before the thread starts: run() returns at once while m_running is false, and pacing
    // counts its credit from these times.
    m_lastIn = m_lastOut = Clock::now();
    m_running = true;
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
    return true;
}

bool Device::replug()
{
    if (isPlugged())
        return true;
    // The running loop picks up the new m_master on a later pass. Links made with addLink() went
    // with the old terminal and have to be added again.
    return openTerminal();
}

bool Device::openTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return false;
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
        ::close(master);
        return false;
    }
    // Besides serving readHostRate(), this open descriptor keeps the line up: on Linux a read on
    // the master fails with EIO once the slave has been closed everywhere.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    // Raw from the start: a fresh terminal echoes, and the device would hear
    // its own answers until the program opens the port.
    termios settings{};
    tcgetattr(slave, &settings);
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
    // writeToHost() writes with m_mutex held; a blocking write to a full terminal would stall
    // every caller that needs the lock.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::lock_guard<std::mutex> guard(m_mutex);
    m_master = master;
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    return true;
}

void Device::stop()
{
    m_running = false;
    // A thread cannot join itself, so a call from a hook just clears the flag. After the first
    // join the thread is no longer joinable, which lets subclass and base destructors both call
    // this.
    if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id())
        m_thread.join();
}

QString Device::portName() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_slavePath;
}

void Device::unplug()
{
    // The loop polls and reads the descriptor without the lock, so while it runs only its own
    // thread may close it; other threads raise the flag and wait until run() has done so.
    if (!m_running || std::this_thread::get_id() == m_threadId) {
        closeTerminal();
        return;
    }
    m_unplugRequested = true;
    while (m_unplugRequested && m_running)
        std::this_thread::sleep_for(kBusyStep);
}

bool Device::isPlugged() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_master >= 0;
}

bool Device::addLink(const QString& linkPath)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_slavePath.isEmpty() || !QFile::link(m_slavePath, linkPath))
        return false;
    m_links.append(linkPath);
    return true;
}

qint32 Device::baudRate() const
{
    return m_baudRate;
}

void Device::setBaudRate(qint32 baudRate)
{
    m_baudRate = baudRate;
}

qint32 Device::hostBaudRate() const
{
    return readHostRate();
}

void Device::setMismatch(Mismatch mismatch)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_mismatch = mismatch;
}

void Device::setPaced(bool paced)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_paced = paced;
    m_inCredit = m_outCredit = 0;
    m_lastIn = m_lastOut = Clock::now();
}

void Device::send(const QByteArray& bytes, int delayMs)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_output.push_back({bytes, Clock::now() + std::chrono::milliseconds(delayMs)});
}

void Device::schedule(int delayMs, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const Action scheduled{Clock::now() + std::chrono::milliseconds(delayMs), std::move(action)};
    auto at = m_actions.begin();
    // Passing equal times too keeps actions due at the same moment in the order they were
    // scheduled.
    while (at != m_actions.end() && at->due <= scheduled.due)
        ++at;
    m_actions.insert(at, scheduled);
}

void Device::runDueActions()
{
    for (;;) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_actions.empty() || m_actions.front().due > Clock::now())
                return;
            // Taken out of the queue here and run after the lock is released, since an action may
            // call send() or schedule(), which lock m_mutex themselves.
            action = std::move(m_actions.front().run);
            m_actions.pop_front();
        }
        action(); // may schedule further actions
    }
}

bool Device::outputPending() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return !m_output.empty();
}

QByteArray Device::received() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_received;
}

void Device::clearReceived()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_received.clear();
    m_wrongRateBytes = 0;
}

int Device::bytesAtWrongRate() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_wrongRateBytes;
}

void Device::onReceived(const QByteArray& bytes)
{
    for (char byte : bytes)
        onByte(byte);
}

void Device::onByte(char) {}

void Device::onWrongRate(const QByteArray&, qint32) {}

void Device::run()
{
    while (m_running) {
        if (m_unplugRequested) {
            closeTerminal();
            m_unplugRequested = false;
        }
        int master;
        bool pending;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            master = m_master;
            pending = !m_output.empty() || !m_actions.empty();
        }
        runDueActions();
        // Due actions ran above even without a terminal, so a scheduled one can call replug().
        if (master < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
            continue;
        }
        pollfd watch{master, POLLIN, 0};
        ::poll(&watch, 1, pending ? 1 : kIdlePollMs);
        if (watch.revents & POLLIN)
            readFromHost();
        writeToHost();
    }
}

// Bytes a paced line may move now; `credit` grows with the time since `last`.
double Device::budget(Clock::time_point* last, double* credit)
{
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - *last).count();
    *last = now;
    // At 115200 baud this is 11520 bytes per second, and the cap below allows 57 in one go. At
    // 1200 baud the cap would be 0.6; raising it to 1 lets single bytes through where the line
    // would otherwise stall.
    const double bytesPerSecond = double(m_baudRate) / kBitsPerByte;
    *credit =
        std::min(*credit + seconds * bytesPerSecond, std::max(1.0, bytesPerSecond * kBurstSeconds));
    // The fraction stays in the credit for the next call; the caller subtracts what it really
    // moved.
    return std::floor(*credit);
}

void Device::readFromHost()
{
    char buffer[4096];
    size_t allowed = sizeof(buffer);
    Mismatch mismatch;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_paced)
            allowed = size_t(std::min(double(allowed), budget(&m_lastIn, &m_inCredit)));
        mismatch = m_mismatch;
    }
    if (allowed == 0) {
        // The unread bytes keep poll() returning at once, so without this pause the loop would
        // spin until credit builds up.
        std::this_thread::sleep_for(kBusyStep);
        return;
    }
    const ssize_t n = ::read(m_master, buffer, allowed);
    if (n <= 0)
        return;
    const QByteArray bytes(buffer, n);
    const qint32 hostRate = readHostRate();
    if (hostRate == m_baudRate) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_received += bytes;
            if (m_paced)
                m_inCredit -= double(n);
        }
        onReceived(bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_wrongRateBytes += int(n);
        if (m_paced)
            m_inCredit -= double(n);
    }
    // Garbled bytes reach the hook but not m_received; they count as wrong-rate bytes just like
    // dropped ones.
    if (mismatch == Mismatch::Garble)
        onReceived(garbled(bytes));
    else
        onWrongRate(bytes, hostRate);
}

void Device::writeToHost()
{
    // readHostRate() locks m_mutex itself, so it has to come before the guard.
    const bool rateMatches = readHostRate() == m_baudRate;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only the front chunk is looked at: one without delay, queued behind one due in 50 ms, waits
    // for it.
    while (m_master >= 0 && !m_output.empty() && m_output.front().notBefore <= Clock::now()) {
        Chunk& chunk = m_output.front();
        qsizetype length = chunk.bytes.size();
        if (m_paced)
            length = qsizetype(std::min(double(length), budget(&m_lastOut, &m_outCredit)));
        if (length == 0)
            return;
        QByteArray bytes = chunk.bytes.left(length);
        // The program listens at another rate: it receives noise.
        if (!rateMatches)
            bytes = garbled(bytes);
        const ssize_t n = ::write(m_master, bytes.constData(), size_t(bytes.size()));
        if (n <= 0)
            return;
        if (m_paced)
            m_outCredit -= double(n);
        // After a short write the rest stays at the front, its time already passed, and goes out
        // on a later pass. Garbling keeps the length, so n counts the original bytes as well.
        chunk.bytes.remove(0, n);
        if (chunk.bytes.isEmpty())
            m_output.pop_front();
    }
}

void Device::closeTerminal()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // With -1 a second call closes nothing, as when the destructor follows unplug(). Scheduled
    // actions and m_received are kept.
    m_master = m_slave = -1;
    m_output.clear();
    for (const QString& link : std::as_const(m_links))
        QFile::remove(link);
    m_links.clear();
}

qint32 Device::readHostRate() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    termios settings{};
    if (m_slave < 0 || tcgetattr(m_slave, &settings) != 0)
        return 0;
    return rateOf(cfgetispeed(&settings));
}

// A byte sampled at the wrong rate comes out as a different pattern; this
// stand-in is deterministic and never reproduces the original byte.
QByteArray Device::garbled(const QByteArray& bytes)
{
    // Example: 'V' (0x56) is inverted to 0xA9 and comes out as 0x8D.
    QByteArray noise = bytes;
    for (char& byte : noise)
        byte = char(~quint8(byte) ^ 0x24);
    return noise;
}

} // namespace SimSerial
