#pragma once

#include <QString>

#include <functional>

class InterruptWatcher;

// The question before a write. The answer is read from standard input
// while the event loop runs, so that devices waiting in their bootloaders
// are kept awake meanwhile.
namespace Confirmation {

// Prints `question` and returns true for an answer of "y" or "yes" (any
// case). The end of the input, any other answer or Ctrl-C count as no.
// `keepAlive` runs every few seconds while the question waits.
bool ask(const QString& question, InterruptWatcher& interrupt,
         const std::function<void()>& keepAlive);

// The interval of keepAlive: well within the PX-Kade bootloader's patience.
inline constexpr int kKeepAliveIntervalMs = 5000;

} // namespace Confirmation
