#pragma once

// State of the simulated FTDI D2XX driver. The stand-in driver library
// (libftd2xx.so / ftd2xx.dll, target ftd2xx) answers the program from here;
// tests script it through these functions. The state lives in this shared
// library, so the test and the driver library the program loads at run time
// see the same converters. Thread-safe.

#include <QByteArray>
#include <QList>

namespace SimFtdi {

using Status = quint32;
constexpr Status kOk = 0;
constexpr Status kInvalidHandle = 1;
constexpr Status kDeviceNotFound = 2;
constexpr Status kDeviceNotOpened = 3;
constexpr Status kIoError = 4;

struct Converter
{
    QByteArray description; // up to 63 bytes; longer texts are cut
    QByteArray serialNumber;
    int comPort = 0; // "COM<n>"; below 0: the number cannot be read
    bool openable = true;
};

void setConverters(const QList<Converter>& converters);
void addConverter(const Converter& converter);
bool removeConverter(int index);
// No converters, no failures, counters back to 0.
void clear();

// Failure knobs for the two list calls (kOk: they succeed).
void setCreateListStatus(Status status);
void setGetListStatus(Status status);

int createListCalls();
int getListCalls();
QList<int> openedIndices(); // every successful FT_Open, oldest first
int comPortQueries();
int closeCalls();
int openHandles();

// The driver's behaviour, called by the entry points of the ftd2xx library.
namespace Driver {
Status createDeviceInfoList(quint32* count);
Status getDeviceInfoList(void* nodes, quint32* count);
Status open(int index, void** handle);
Status getComPortNumber(void* handle, qint32* number);
Status close(void* handle);
} // namespace Driver

} // namespace SimFtdi
