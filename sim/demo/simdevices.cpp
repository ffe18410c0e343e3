// fermlink-simdevices: the demo's serial device, an NX-40 VORN analyzer on a
// pseudo-terminal, running its application at 38400 baud until the process is
// stopped (SIGINT or SIGTERM). The program reaches it through its manual mode
// by the terminal's path, which this prints on stdout (and writes to the file
// given with --port-file, for scripts). What the device receives is logged
// (see demolog.h).

#include "demolog.h"
#include "nx40device.h"

#include "core/firmwareimage.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kProgressStepBytes = 4 * 1024; // one progress line per this much payload
constexpr auto kStopPoll = std::chrono::milliseconds(100);

std::atomic<bool> g_stop{false};

void requestStop(int)
{
    g_stop = true;
}

class LoggingNx40Device : public SimBoot::Nx40Device
{
public:
    LoggingNx40Device(const QString& name, const Info& info, const QByteArray& identity)
        : Nx40Device(info, SimSerial::kVornAppBaud, identity), m_name(name)
    {
        setPaced(true); // as fast as the real line, so the progress can be watched
    }
    ~LoggingNx40Device() override { stop(); }

protected:
    void onReceived(const QByteArray& bytes) override
    {
        const int versionRequestsBefore = versionRequests();
        const bool bootloaderBefore = inBootloader();
        Nx40Device::onReceived(bytes);
        if (versionRequests() != versionRequestsBefore)
            DemoLog::write(m_name, QStringLiteral("identification request (VER) answered"));
        if (inBootloader() && !bootloaderBefore)
            DemoLog::write(m_name,
                           QStringLiteral("boot command: bootloader running at 115200 baud"));
    }

    void onFrame(quint8 code, const QByteArray& payload) override
    {
        Nx40Device::onFrame(code, payload);
        const QString bootloader = m_name + QStringLiteral(" bootloader");
        switch (code) {
        case kGetId:
            DemoLog::write(bootloader, QStringLiteral("information request answered"));
            break;
        case kWrite:
            m_received = payload.size();
            m_logged = 0;
            DemoLog::write(bootloader, QStringLiteral("receiving an image"));
            break;
        case kData:
            m_received += payload.size();
            if (m_received - m_logged >= kProgressStepBytes) {
                m_logged = m_received;
                DemoLog::write(bootloader, QStringLiteral("received %1 bytes").arg(m_received));
            }
            break;
        case kStartApp:
            DemoLog::write(bootloader, QStringLiteral("start request: image written, %1")
                                           .arg(DemoLog::describe(this->payload())));
            break;
        default:
            break;
        }
    }

private:
    QString m_name;
    qsizetype m_received = 0; // device thread only
    qsizetype m_logged = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: fermlink-simdevices [--port-file FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QString portFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc)
            portFile = QString::fromLocal8Bit(argv[++i]);
        else
            return usage();
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    SimSerial::Nx40Bootloader::Info info;
    info.magic = ModelMagic::NX40VORN;
    info.major = 2;
    info.minor = 4;
    info.serialNumber = 40123;
    info.revision = 1;
    LoggingNx40Device vorn(QStringLiteral("NX-40 VORN"), info, QByteArrayLiteral("NX-40 VORN"));
    if (vorn.portName().isEmpty()) {
        std::fprintf(stderr, "fermlink-simdevices: cannot open a pseudo-terminal\n");
        return 1;
    }
    DemoLog::write(QStringLiteral("NX-40 VORN"),
                   QStringLiteral("plugged in (serial, application at 38400 baud, firmware "
                                  "2.4) on %1")
                       .arg(vorn.portName()));
    std::printf("NX-40 VORN: %s\n", qPrintable(vorn.portName()));
    std::fflush(stdout);
    if (!portFile.isEmpty()) {
        QFile file(portFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(vorn.portName().toUtf8() + "\n") < 0) {
            std::fprintf(stderr, "fermlink-simdevices: cannot write %s\n", qPrintable(portFile));
            return 1;
        }
    }

    while (!g_stop)
        std::this_thread::sleep_for(kStopPoll);
    return 0;
}
