#include "nx260bootloader.h"

#include <utility>

namespace SimBoot {

namespace {

// The line counts as idle after this long without a byte: the end of a short
// last block. Over a thousand byte times at 115200 baud, so a busy machine's
// scheduling pauses do not cut a block; short against the host's waits.
constexpr auto kIdleGap = std::chrono::milliseconds(150);
constexpr auto kWatchStep = std::chrono::milliseconds(2);

} // namespace

Nx260Device::Nx260Device(const QByteArray& infoRecord)
    : SimSerial::Device(kBaudRate), m_record(infoRecord)
{
    m_watcher = std::thread([this] { watchIdleLine(); });
    start();
}

Nx260Device::~Nx260Device()
{
    stop();
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_watcher.join();
}

void Nx260Device::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_faults = faults;
}

void Nx260Device::enterBootloader()
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_bootloader = true;
}

bool Nx260Device::inBootloader() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_bootloader;
}

QList<QByteArray> Nx260Device::blocks() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_blocks;
}

QByteArray Nx260Device::payload() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    QByteArray all;
    for (const QByteArray& block : m_blocks)
        all += block;
    return all;
}

QByteArray Nx260Device::image() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    QByteArray held;
    for (int i = m_imageFirstBlock; i < m_blocks.size(); ++i)
        held += m_blocks.at(i);
    return held;
}

bool Nx260Device::imageComplete() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_imageEnded && !m_imageDisturbed;
}

int Nx260Device::infoRequests() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_infoRequests;
}

int Nx260Device::writeCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_writeCommands;
}

int Nx260Device::bootCommands() const
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_bootCommands;
}

void Nx260Device::onReceived(const QByteArray& bytes)
{
    bool unplugNow = false;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_lastByte = std::chrono::steady_clock::now();
        for (char byte : bytes) {
            if (m_bootloader)
                onBootloaderByte(byte);
            else
                onApplicationByte(byte);
        }
        unplugNow = std::exchange(m_unplugPending, false);
    }
    if (unplugNow)
        unplug();
}

void Nx260Device::onApplicationByte(char byte)
{
    if (byte != '\n') {
        m_line += byte;
        return;
    }
    if (m_line.endsWith("BOOTLOADER") && !m_faults.silentApplication) {
        ++m_bootCommands;
        m_bootloader = true;
    }
    m_line.clear();
}

void Nx260Device::onBootloaderByte(char byte)
{
    if (m_writing) {
        m_block += byte;
        if (m_block.size() == kBlockSize)
            completeBlock();
        return;
    }
    if (byte == '1') {
        ++m_infoRequests;
        if (m_faults.unplugOnInfo)
            m_unplugPending = true; // done once the state lock is released, as in answer()
        else if (!m_faults.silentInfo)
            send((m_faults.infoLength < 0 ? m_record : m_record.left(m_faults.infoLength)) +
                 m_faults.infoExtra);
    } else if (byte == '3') {
        ++m_writeCommands;
        m_writing = true;
        m_imageFirstBlock = int(m_blocks.size());
        m_imageEnded = false;
        m_imageDisturbed = false;
        m_block.clear();
        answer(0); // flash erased, ready for the first block
    }
}

void Nx260Device::completeBlock()
{
    m_blocks.append(m_block);
    const bool last = m_block.size() < kBlockSize;
    m_block.clear();
    if (last) {
        m_writing = false;
        m_imageEnded = true;
    }
    answer(0);
}

// Sends the return code of answer number m_answers, or what the faults make of it.
void Nx260Device::answer(quint8 code)
{
    const int number = m_answers++;
    if (number == m_faults.atAnswer) {
        if (m_faults.fault != Fault::OverLong && m_faults.fault != Fault::None)
            m_imageDisturbed = true;
        switch (m_faults.fault) {
        case Fault::Silent:
            return;
        case Fault::Code:
            code = m_faults.code;
            m_writing = false;
            break;
        case Fault::OverLong:
            send(QByteArray(1, char(code)) + char(m_faults.code), m_faults.answerDelayMs);
            return;
        case Fault::Unplug:
            // Done by the caller once the state lock is released: unplugging
            // waits for the device thread, which may be waiting for the lock.
            m_unplugPending = true;
            return;
        case Fault::None:
            break;
        }
    }
    send(QByteArray(1, char(code)), m_faults.answerDelayMs);
}

void Nx260Device::watchIdleLine()
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    while (!m_quit) {
        m_wake.wait_for(lock, kWatchStep);
        if (m_writing && !m_block.isEmpty() &&
            std::chrono::steady_clock::now() - m_lastByte >= kIdleGap)
            completeBlock();
        if (std::exchange(m_unplugPending, false)) {
            lock.unlock();
            unplug();
            lock.lock();
        }
    }
}

} // namespace SimBoot
