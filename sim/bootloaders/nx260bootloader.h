#pragma once

// An analyzer behind a USB-serial converter whose bootloader speaks the NX260
// byte protocol at 115200 baud: the application takes "BOOTLOADER\n" and
// starts the bootloader on the same port; the bootloader answers "1" with its
// 68-byte information record and "3" with a return code, then takes blocks of
// up to 512 bytes, answering each with a return code. A block shorter than
// 512 bytes is recognised by the line falling idle, as a UART would see it.

#include "simserial.h"

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace SimBoot {

class Nx260Device : public SimSerial::Device
{
public:
    static constexpr qint32 kBaudRate = 115200;
    static constexpr int kBlockSize = 512;

    // What goes wrong at one return code. Answer 0 is the one to the write
    // command, answer k the one to block k (1-based).
    enum class Fault {
        None,
        Silent,   // no answer
        Code,     // `code` instead of 0
        OverLong, // 0 followed by `code`, in one piece: two bytes for one answer
        Unplug,   // the cable is pulled instead
    };
    struct Faults
    {
        Fault fault = Fault::None;
        int atAnswer = -1;
        quint8 code = 0;                // the byte Fault::Code and Fault::OverLong send
        int answerDelayMs = 0;          // every return code comes this late
        bool silentInfo = false;        // "1" gets no answer
        int infoLength = -1;            // bytes of the record sent for "1" (-1: all 68)
        QByteArray infoExtra;           // bytes sent right after the record
        bool unplugOnInfo = false;      // "1" pulls the cable instead of answering
        bool silentApplication = false; // the application ignores "BOOTLOADER"
    };

    explicit Nx260Device(const QByteArray& infoRecord);
    ~Nx260Device() override;

    void setFaults(const Faults& faults);
    // Starts in the bootloader already (as after an earlier boot command).
    void enterBootloader();
    bool inBootloader() const;

    QList<QByteArray> blocks() const; // every block received, in order
    QByteArray payload() const;
    // The blocks of the last write command alone, joined: the image the unit holds.
    QByteArray image() const;
    // The last write ended with its short block and every return code of it
    // went out as 0: the unit takes the image for complete.
    bool imageComplete() const;
    int infoRequests() const;
    int writeCommands() const;
    int bootCommands() const;

protected:
    void onReceived(const QByteArray& bytes) override;

private:
    void onApplicationByte(char byte);
    void onBootloaderByte(char byte);
    void completeBlock();
    void answer(quint8 code);
    void watchIdleLine();

    mutable std::mutex m_stateMutex;
    std::condition_variable m_wake;
    QByteArray m_record;
    Faults m_faults;
    bool m_bootloader = false;
    bool m_writing = false;
    QByteArray m_line;
    QByteArray m_block;
    QList<QByteArray> m_blocks;
    int m_answers = 0;
    int m_imageFirstBlock = 0; // index in m_blocks of the last write's first block
    bool m_imageEnded = false;
    bool m_imageDisturbed = false; // a return code of the last write was lost or not 0
    int m_infoRequests = 0;
    int m_writeCommands = 0;
    int m_bootCommands = 0;
    std::chrono::steady_clock::time_point m_lastByte;
    bool m_unplugPending = false;
    bool m_quit = false;
    std::thread m_watcher;
};

} // namespace SimBoot
