// The five D2XX entry points the program uses, with FTDI's published
// signatures, answering from the simulated driver state (simftdi.h).
// Built a second time without FT_GetComPortNumber to stand for a driver
// library that lacks an entry point.

#include "simftdi.h"

#if defined(_WIN32)
#define FTD2XX_EXPORT extern "C" __declspec(dllexport)
#define FTD2XX_CALL __stdcall
#else
#define FTD2XX_EXPORT extern "C" __attribute__((visibility("default")))
#define FTD2XX_CALL
#endif

using FT_STATUS = quint32;
using FT_HANDLE = void*;

FTD2XX_EXPORT FT_STATUS FTD2XX_CALL FT_CreateDeviceInfoList(quint32* lpdwNumDevs)
{
    return SimFtdi::Driver::createDeviceInfoList(lpdwNumDevs);
}

FTD2XX_EXPORT FT_STATUS FTD2XX_CALL FT_GetDeviceInfoList(void* pDest, quint32* lpdwNumDevs)
{
    return SimFtdi::Driver::getDeviceInfoList(pDest, lpdwNumDevs);
}

FTD2XX_EXPORT FT_STATUS FTD2XX_CALL FT_Open(int deviceNumber, FT_HANDLE* pHandle)
{
    return SimFtdi::Driver::open(deviceNumber, pHandle);
}

#ifndef SIMFTDI_WITHOUT_COM_PORT_NUMBER
FTD2XX_EXPORT FT_STATUS FTD2XX_CALL FT_GetComPortNumber(FT_HANDLE ftHandle,
                                                        qint32* lplComPortNumber)
{
    return SimFtdi::Driver::getComPortNumber(ftHandle, lplComPortNumber);
}
#endif

FTD2XX_EXPORT FT_STATUS FTD2XX_CALL FT_Close(FT_HANDLE ftHandle)
{
    return SimFtdi::Driver::close(ftHandle);
}
