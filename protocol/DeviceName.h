// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The device name a client gives in its hello, made fit to show and to log.
// The name comes from the peer, so it may hold whatever bytes it likes; what
// reaches a terminal, the log or the tray must not be able to move a cursor,
// change colours, start a new line or reorder the text around it. Pure
// functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zyno::DeviceName {

// The longest cleaned name, in Unicode code points.
inline constexpr size_t maxLength = 64;

// The name without control characters (C0, DEL, C1), bidirectional
// embeddings, overrides, isolates and marks (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and line or paragraph separators
// (U+2028, U+2029), cut after maxLength code points. Each ill-formed part of
// the UTF-8 (a maximal invalid subsequence) becomes one U+FFFD, so the result
// is always valid UTF-8 and is never cut inside a character.
std::string clean(std::string_view raw);

}  // namespace zyno::DeviceName
