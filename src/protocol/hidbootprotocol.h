#pragma once

#include <QtGlobal>

// The report protocol of the maker's HID bootloader, also spoken by the
// PX-Kade's bootloader, whose command and answer codes the framed serial
// bootloader of the NX-40 VORN and the DeckHand reuses.
namespace HidBootProtocol {

// Command and answer codes: the first byte after the report number of a
// command, the first byte of an answer.
enum BLCMD : quint32 {
    BL_CMD_GET_ID = 1,
    BL_CMD_ERASE = 2, // never sent by this program
    BL_CMD_WRITE = 3,
    BL_CMD_DATA = 4,
    BL_CMD_CHECK = 5,
    BL_CMD_START = 6,
    BL_CMD_OK = 7,
    BL_CMD_ERROR = 8,
};

// Report number (or nothing) in front, then up to 64 bytes of report.
constexpr int kReportBufferSize = 65;
// Image bytes carried by one data report.
constexpr int kPayloadPerReport = 48;
// The answer to BL_CMD_GET_ID: the record fills bytes 6 to 63.
constexpr int kInfoAnswerOffset = 6;
constexpr int kInfoAnswerLength = 64;
// The analyzers' bootloaders take the information request as a 64-byte
// report; the PX-Kade's as a whole 65-byte one.
constexpr int kInfoRequestLength = 64;

} // namespace HidBootProtocol
