// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pairing key: the one secret host and client share. Its normalised form
// (upper-case ASCII letters and digits only) is what the TLS pre-shared key is
// derived from and what the pairing link carries; its display form is groups
// of four joined by "-". Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zyno::PairingKey {

// Upper-case letters without I, L and O, and the digits 2 to 9.
inline constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr size_t kLength = 16;

// Uniform 64-bit values. Must be cryptographically secure outside tests.
using RandomSource = std::function<uint64_t()>;

// 64-bit values from the operating system's secure source; throws
// zyno::Error when the source fails.
uint64_t secureRandom64();

// A new key of 16 characters, in display form (XXXX-XXXX-XXXX-XXXX). Throws
// whatever `random` throws.
std::string generate(const RandomSource& random = secureRandom64);

// Upper-cases with the full Unicode mapping (so "ß" gives "SS"), then keeps
// only the ASCII letters and digits. An ASCII letter or digit followed by a
// combining mark forms one accented character and is dropped with it. Bytes
// that are not valid UTF-8 are dropped. The alphabet is not checked: typed I,
// L, O, 0 and 1 remain.
std::string normalize(std::string_view text);

// The normalised text cut into groups of four joined by "-"; the last group
// is shorter when the length is not a multiple of four; "" stays "".
std::string format(std::string_view text);

}  // namespace zyno::PairingKey
