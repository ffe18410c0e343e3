#pragma once

// The tool's exit statuses. Scripts test them, so the numbers never change;
// --help and the README list them.
namespace ExitStatus {
enum : int {
    Success = 0,
    UsageError = 2,     // unknown command or option, missing or extra argument
    NoSuchDevice = 3,   // nothing attached matches DEVICE, or nothing answers on --port
    ImageRefused = 4,   // the image check failed, or the image does not fit the device
    DeviceFailure = 5,  // boot mode, information or write failed on the device
    NetworkFailure = 6, // the firmware service failed or offers no image
    NotReturned = 7,    // written and started, but the unit did not come back running it
    HistoryUnavailable = 8, // history: no database of the history can be read
    Stopped = 130,      // stopped by the user (Ctrl-C), 128 + SIGINT as shells report it
};
} // namespace ExitStatus
