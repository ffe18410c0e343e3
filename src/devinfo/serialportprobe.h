#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QString>

#include <functional>
#include <optional>

class QSerialPort;

// Asks one serial port which of the small serial devices answers on it, for
// the devices the port list cannot recognise: first the applications'
// identification request at each application rate (NX-40 VORN at 38400,
// DeckHand at 9600), then the serial bootloader's information request at
// 115200. The port object is the caller's: a recognised device leaves it
// open, as the manual-mode dialog keeps it until its next probe.
namespace SerialPortProbe {

enum class Outcome {
    Found,
    CannotOpenForIdentification, // opening at an application rate failed
    CannotOpenForBootloader,     // opening at the bootloader rate failed
    NoAnswer,                    // nothing known answered
    Stopped,                     // the served events closed the port
};

struct Result
{
    Outcome outcome = Outcome::NoAnswer;
    KvDeviceInfo device; // Found: the serial record (reported identity, the port)
    QString label;       // Found: the device type as the dialog shows it
};

// Called between the probe's short waits (up to about 1.5 s in all); a GUI
// passes a function that serves its pending events, a console tool none.
// Closing the port from there stops the probe: it neither reads nor writes
// any more and does not reopen the port for its next step.
using ServeEvents = std::function<void()>;

Result probe(QSerialPort& port, const QString& portName, const ServeEvents& serveEvents = {});
// The first half of probe(): only the applications' identification request,
// at each application rate. NoAnswer when no application named itself.
Result identifyApplication(QSerialPort& port, const QString& portName,
                           const ServeEvents& serveEvents = {});

} // namespace SerialPortProbe
