#pragma once

#include <QString>

// The decisions main() takes from the command line and the system locale,
// kept apart so they can be checked without starting the program.
namespace StartupOptions {

// Value of the "l" option that selects the Japanese texts.
inline constexpr char kJapaneseOption[] = "jp";

// Japanese texts are installed when the "l" option says "jp", or else when
// the system locale's territory or language is Japan / Japanese.
bool wantsJapanese(bool langOptionSet, const QString& langValue, int localeTerritory,
                   int localeLanguage);

// The "path" option reaches the open dialog only when it names something that
// exists (relative paths against the current directory).
bool acceptsOpenPath(bool pathOptionSet, const QString& pathValue);

} // namespace StartupOptions
