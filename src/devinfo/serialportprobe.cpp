#include "serialportprobe.h"

#include "protocol/hidbootprotocol.h"
#include "protocol/nx40protocol.h"

#include <QByteArray>
#include <QSerialPort>

namespace {

// The identification request goes out at the application rates of the small
// serial devices; their bootloader answers at 115200.
constexpr qint32 kIdentifyBaudRates[] = {Nx40Protocol::kVornApplicationBaudRate,
                                         Nx40Protocol::kDeckHandApplicationBaudRate};
constexpr int kWaitMs = 50;

constexpr int kFlushWaits = 2;
constexpr int kIdentifyWaits = 6;
constexpr qint64 kIdentifyEnoughBytes = 10; // more than 9 bytes end the waiting
constexpr int kInfoWaits = 20;
constexpr qint64 kInfoEnoughBytes = 64; // more than 63 bytes end the waiting

class Prober
{
public:
    Prober(QSerialPort& port, const SerialPortProbe::ServeEvents& serveEvents)
        : m_port(port), m_serveEvents(serveEvents)
    {
    }

    bool open(const QString& portName, qint32 baudRate)
    {
        if (m_port.isOpen())
            m_port.close();
        m_port.setPortName(portName);
        m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
        return m_port.open(QIODevice::ReadWrite);
    }

    void serve()
    {
        if (m_serveEvents)
            m_serveEvents();
    }

    // The served events may have closed the port to stop the probe.
    bool stopped() const { return !m_port.isOpen(); }

    // Lets the line settle and drops whatever arrived meanwhile.
    void flush(bool serveAfter)
    {
        for (int i = 0; i < kFlushWaits && !stopped(); ++i) {
            m_port.waitForReadyRead(kWaitMs);
            serve();
        }
        if (serveAfter && !stopped())
            serve();
        if (!stopped())
            m_port.readAll();
    }

    // Waits up to `waits` times for the reply; it is complete early once
    // `enoughBytes` have arrived.
    QByteArray readReply(int waits, qint64 enoughBytes, bool serveAfter)
    {
        for (int i = 0; i < waits && !stopped(); ++i) {
            m_port.waitForReadyRead(kWaitMs);
            if (m_port.bytesAvailable() >= enoughBytes)
                break;
            serve();
        }
        if (serveAfter && !stopped())
            serve();
        return stopped() ? QByteArray() : m_port.readAll();
    }

    // Writes the request unless the probe was stopped meanwhile.
    bool ask(const QByteArray& request)
    {
        if (stopped())
            return false;
        m_port.write(request);
        return true;
    }

private:
    QSerialPort& m_port;
    const SerialPortProbe::ServeEvents& m_serveEvents;
};

std::optional<SerialPortProbe::Result> matchApplication(const QString& portName,
                                                        const QByteArray& reply)
{
    for (const Nx40Protocol::Member& member : Nx40Protocol::kMembers) {
        if (!reply.contains(member.reply))
            continue;
        SerialPortProbe::Result result;
        result.outcome = SerialPortProbe::Outcome::Found;
        result.device = KvDeviceInfo(KvDeviceInfo::Serial, member.reply, portName);
        result.label = QString::fromLatin1(member.label);
        return result;
    }
    return std::nullopt;
}

SerialPortProbe::Result outcome(SerialPortProbe::Outcome outcome)
{
    SerialPortProbe::Result result;
    result.outcome = outcome;
    return result;
}

} // namespace

SerialPortProbe::Result SerialPortProbe::identifyApplication(QSerialPort& port,
                                                             const QString& portName,
                                                             const ServeEvents& serveEvents)
{
    Prober prober(port, serveEvents);
    for (const qint32 baudRate : kIdentifyBaudRates) {
        if (!prober.open(portName, baudRate))
            return outcome(Outcome::CannotOpenForIdentification);
        prober.flush(true);
        if (!prober.ask(Nx40Protocol::kIdentifyRequest))
            return outcome(Outcome::Stopped);
        const QByteArray reply = prober.readReply(kIdentifyWaits, kIdentifyEnoughBytes, true);
        if (prober.stopped())
            return outcome(Outcome::Stopped);
        if (std::optional<Result> found = matchApplication(portName, reply))
            return *found;
    }
    return outcome(Outcome::NoAnswer);
}

SerialPortProbe::Result SerialPortProbe::probe(QSerialPort& port, const QString& portName,
                                               const ServeEvents& serveEvents)
{
    const Result application = identifyApplication(port, portName, serveEvents);
    if (application.outcome != Outcome::NoAnswer)
        return application;

    Prober prober(port, serveEvents);
    if (!prober.open(portName, Nx40Protocol::kBootloaderBaudRate))
        return outcome(Outcome::CannotOpenForBootloader);
    prober.flush(false);
    if (!prober.ask(Nx40Protocol::frame(HidBootProtocol::BL_CMD_GET_ID)))
        return outcome(Outcome::Stopped);
    const QByteArray reply = prober.readReply(kInfoWaits, kInfoEnoughBytes, false);
    if (prober.stopped())
        return outcome(Outcome::Stopped);
    // The frame rule the serial updater reads this answer with: noise around
    // the frame is allowed, the CRC covers that frame alone.
    if (!Nx40Protocol::findInformationFrame(reply))
        return outcome(Outcome::NoAnswer);

    Result result;
    result.outcome = Outcome::Found;
    result.device = KvDeviceInfo(KvDeviceInfo::Serial, Nx40Protocol::kBootloaderName, portName);
    result.label = QString::fromLatin1(Nx40Protocol::kBootloaderLabel);
    return result;
}
