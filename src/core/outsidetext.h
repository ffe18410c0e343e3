#pragma once

#include <QString>

// Text that comes from outside the program — the firmware service's answer,
// the strings a device reports — is data, never markup or layout. Before it
// is shown (always in a plain-text widget) or logged it passes through one of
// these functions, which make every character that could hide, reorder or
// break up the text visible:
//
// - C0 and C1 control characters and DEL, shown as "<U+001B>";
// - format characters, among them the bidirectional overrides and isolates
//   (U+202A..U+202E, U+2066..U+2069) that can make "1.2" read as "2.1", and
//   the zero-width characters, shown the same way;
// - line and paragraph separators;
// - halves of surrogate pairs that stand alone, replaced by U+FFFD.
//
// Text longer than the given number of characters is cut and ends in "…", so
// that a hostile answer cannot stretch a window or flood a log.
namespace OutsideText {

// A version, serial number, model name or error text: one line. Line feeds
// and tabs are made visible as well.
inline constexpr int kMaxSingleLineChars = 200;
QString singleLine(const QString& text, int maxChars = kMaxSingleLineChars);

// An explanatory text of several lines: line feeds stay (CR LF and CR become
// LF, line and paragraph separators too), tabs stay.
inline constexpr int kMaxMultiLineChars = 4000;
QString multiLine(const QString& text, int maxChars = kMaxMultiLineChars);

} // namespace OutsideText
