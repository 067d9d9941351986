// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pairing QR code as an image: libqrencode, 8-bit mode, error correction
// level M, one square per module scaled without smoothing to the side asked
// for, black on white with no quiet zone of its own (the tile around it is
// white).
//
// Stateless; any thread (QImage needs no GUI thread).

#include <QImage>
#include <optional>
#include <string>

namespace zyno::QRCode {

// A square image of `size` logical pixels at `devicePixelRatio`; nothing when
// the text cannot be encoded (too long for any QR version).
std::optional<QImage> image(const std::string& text, int size, double devicePixelRatio = 1.0);

}  // namespace zyno::QRCode
