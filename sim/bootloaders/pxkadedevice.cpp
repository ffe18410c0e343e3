#include "pxkadedevice.h"

#include "simports.h"

namespace SimBoot {

namespace {
constexpr char kCommandByte = 0x17;
}

PxKadeDevice::PxKadeDevice(const QString& usbSerial, std::shared_ptr<HidBootloader> bootloader,
                           quint8 expectedGuard, int reappearDelayMs)
    : SimSerial::Device(kBaudRate), m_bootloader(std::move(bootloader)), m_guard(expectedGuard),
      m_delayMs(reappearDelayMs)
{
    start();
    SimPorts::addPort(SimPorts::entry(portName(), QStringLiteral("PX-Kade"), usbSerial, kMakerVid,
                                      kSerialPid));
    SimPorts::setLineSignals(portName(), true);
}

PxKadeDevice::~PxKadeDevice()
{
    stop();
    SimPorts::removePort(portName());
}

int PxKadeDevice::bootCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_bootCommands;
}

int PxKadeDevice::rejectedCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_rejected;
}

void PxKadeDevice::onReceived(const QByteArray& bytes)
{
    bool boot = false;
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
    }
    if (!boot)
        return;
    // The CDC port goes away with the application; the bootloader enumerates
    // on the HID bus a little later.
    SimPorts::removePort(portName());
    unplug();
    SimHid::Bus::instance().plug(m_bootloader, m_delayMs);
}

} // namespace SimBoot
