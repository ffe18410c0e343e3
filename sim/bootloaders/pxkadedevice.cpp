#include "pxkadedevice.h"

#include "simports.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace SimBoot {

namespace {

constexpr char kCommandByte = 0x17;

// A CDC device keeps the last line coding it was given. The program's serial
// port restores the terminal's previous settings when it closes, which may
// happen before the device thread has read the command; with the terminal's
// resting rate at 9600, bytes sent at 9600 are still heard as such.
void setRestingRate(const QString& portName)
{
    const int fd = ::open(portName.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return;
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(fd, TCSANOW, &settings);
    }
    ::close(fd);
}

} // namespace

PxKadeDevice::PxKadeDevice(const QString& usbSerial, std::shared_ptr<HidBootloader> bootloader,
                           quint8 expectedGuard, int reappearDelayMs)
    : SimSerial::Device(kBaudRate), m_usbSerial(usbSerial), m_bootloader(std::move(bootloader)),
      m_guard(expectedGuard), m_delayMs(reappearDelayMs)
{
    start();
    setRestingRate(portName());
    SimPorts::addPort(
        SimPorts::entry(portName(), QStringLiteral("PX-Kade"), usbSerial, kMakerVid, kSerialPid));
    SimPorts::setLineSignals(portName(), true);
}

PxKadeDevice::~PxKadeDevice()
{
    m_bootloader->setRestart({});
    stop();
    SimPorts::removePort(portName());
}

void PxKadeDevice::setCompanions(const QList<SimHid::DevicePtr>& companions)
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_companions = companions;
}

int PxKadeDevice::bootCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_bootCommands;
}

int PxKadeDevice::restartCount() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_restarts;
}

void PxKadeDevice::comeBack()
{
    if (!replug())
        return;
    setRestingRate(portName());
    SimPorts::addPort(
        SimPorts::entry(portName(), QStringLiteral("PX-Kade"), m_usbSerial, kMakerVid, kSerialPid));
    SimPorts::setLineSignals(portName(), true);
    std::lock_guard<std::mutex> guard(m_stateMutex);
    ++m_restarts;
}

int PxKadeDevice::rejectedCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_rejected;
}

void PxKadeDevice::onReceived(const QByteArray& bytes)
{
    bool boot = false;
    QList<SimHid::DevicePtr> companions;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_heard += bytes;
        for (;;) {
            const int at = m_heard.indexOf(QByteArray("\0", 1) + kCommandByte);
            if (at < 0 || m_heard.size() < at + 3)
                break;
            if (quint8(m_heard.at(at + 2)) == m_guard) {
                ++m_bootCommands;
                boot = true;
            } else {
                ++m_rejected;
            }
            m_heard.remove(0, at + 3);
        }
        companions = m_companions;
    }
    if (!boot)
        return;
    // The CDC port goes away with the application; the bootloader enumerates
    // on the HID bus a little later.
    SimPorts::removePort(portName());
    unplug();
    SimHid::Bus* bus = &SimHid::Bus::instance();
    const int delayMs = m_delayMs;
    m_bootloader->setRestart([this, bus, delayMs] {
        bus->schedule(delayMs, [this] { comeBack(); });
    });
    // One action plugs them all: an enumeration sees all of them or none.
    companions.prepend(m_bootloader);
    bus->schedule(m_delayMs, [bus, companions] {
        for (const SimHid::DevicePtr& device : companions)
            bus->plug(device);
    });
}

} // namespace SimBoot
