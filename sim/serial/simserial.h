#pragma once

// Simulated serial devices on real pseudo-terminals. The program opens the
// slave side (portName()) with the real QSerialPort; the device sits on the
// master side and runs in its own thread, so it answers while the program
// blocks in waitForReadyRead. Like a real UART, a device hears only at its
// own baud rate: it reads the rate the program set on the terminal and drops
// (or garbles) what arrives at any other rate.
//
// Subclass Device and override onReceived() (per chunk) or onByte() (per
// byte); answer with send(). Hooks run on the device thread. Call start()
// after construction and stop() in the destructor of every subclass, so the
// thread never calls into a half-destroyed object.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace SimSerial {

using Clock = std::chrono::steady_clock;

class Device
{
public:
    // What the device makes of bytes sent at another rate than its own.
    enum class Mismatch {
        Drop,   // nothing arrives (default)
        Garble, // garbled bytes reach onReceived, as line noise would
    };

    explicit Device(qint32 baudRate);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens the pseudo-terminal and starts the device thread.
    bool start();
    // Ends the thread; the terminal stays as it is (see unplug()).
    void stop();

    // The slave's path (e.g. "/dev/pts/4"), what the program opens.
    QString portName() const;
    // Closes the terminal as an unplugged cable would; the program's port
    // then fails to read. Safe to call from the device's own hooks.
    void unplug();
    bool isPlugged() const;
    // After unplug(): plugged in again, on a new pseudo-terminal (a new
    // portName()), as a USB device that re-enumerates. The device thread
    // goes on as before.
    bool replug();

    // An extra name for the port, e.g. "/dev/COM9", removed with the device.
    bool addLink(const QString& linkPath);

    qint32 baudRate() const;
    void setBaudRate(qint32 baudRate);
    // The rate the program has set on its side (0 if unknown).
    qint32 hostBaudRate() const;

    void setMismatch(Mismatch mismatch);
    // Pace both directions at the baud rate (8N1: ten bits per byte), as a
    // real line would; off by default so tests run at memory speed.
    void setPaced(bool paced);

    // Queues bytes for the program, sent `delayMs` after this call (and after
    // everything queued before). Thread-safe.
    void send(const QByteArray& bytes, int delayMs = 0);
    bool outputPending() const;
    // Runs `action` on the device thread `delayMs` from now (a device that
    // changes its state a while after a command, as a restart does).
    void schedule(int delayMs, std::function<void()> action);

    // What the device heard at its own rate, and how many bytes it lost to a
    // wrong rate.
    QByteArray received() const;
    void clearReceived();
    int bytesAtWrongRate() const;

protected:
    virtual void onReceived(const QByteArray& bytes);
    virtual void onByte(char byte);
    // Bytes that arrived while the program used another rate (after the
    // Mismatch policy decided not to deliver them).
    virtual void onWrongRate(const QByteArray& bytes, qint32 hostRate);

private:
    struct Chunk
    {
        QByteArray bytes;
        Clock::time_point notBefore;
    };

    bool openTerminal();
    void run();
    void runDueActions();
    void readFromHost();
    void writeToHost();
    void closeTerminal();
    qint32 readHostRate() const;
    static QByteArray garbled(const QByteArray& bytes);
    double budget(Clock::time_point* last, double* credit);

    mutable std::mutex m_mutex;
    int m_master = -1;
    int m_slave = -1; // kept open so the rate the program sets can be read
    QString m_slavePath;
    QStringList m_links;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_unplugRequested{false};
    std::atomic<qint32> m_baudRate;
    Mismatch m_mismatch = Mismatch::Drop;
    bool m_paced = false;
    std::deque<Chunk> m_output;
    struct Action
    {
        Clock::time_point due;
        std::function<void()> run;
    };
    std::deque<Action> m_actions; // in the order they fall due
    QByteArray m_received;
    int m_wrongRateBytes = 0;
    Clock::time_point m_lastIn;
    Clock::time_point m_lastOut;
    double m_inCredit = 0;
    double m_outCredit = 0;
};

} // namespace SimSerial
