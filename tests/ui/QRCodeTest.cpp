// SPDX-License-Identifier: GPL-3.0-or-later
// The QR image reads back as its text with an independent decoder (zbarimg),
// at the panel's and the welcome window's sizes, and a text too long for any
// QR version gives no image.

#include "ui/style/QRCode.h"

#include <gtest/gtest.h>

#include "protocol/PairingLink.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace zyno::test {
namespace {

TEST(QRCode, DecodesBackToThePairingLinkAtEachSize) {
  PairingLink link;
  link.hostID = "6F1C2E3A-0B4D-4E5F-8A9B-0C1D2E3F4A5B";
  link.name = "Rosa's Desktop & Co";
  link.key = "ABCD-EFGH-JKLM-NPQR";
  link.addresses = {"192.168.1.20", "100.64.1.2"};
  link.port = 47801;
  TempDir dir;
  for (int size : {112, 120, 240}) {
    auto image = QRCode::image(link.url(), size);
    ASSERT_TRUE(image) << size;
    EXPECT_EQ(image->size(), QSize(size, size));
    // On white with a quiet zone, as the tiles draw it.
    QImage tile(size + 12, size + 12, QImage::Format_RGB32);
    tile.fill(Qt::white);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) tile.setPixel(x + 6, y + 6, image->pixel(x, y));
    }
    auto path = dir.path() / ("qr" + std::to_string(size) + ".png");
    ASSERT_TRUE(tile.save(QString::fromStdString(path.string()), "PNG"));
    EXPECT_EQ(decodeQr(path), link.url()) << size;
  }
}

TEST(QRCode, ImageIsOnlyBlackAndWhite) {
  auto image = QRCode::image("zyno://pair?id=x&key=ABCDEFGHJKLMNPQR", 112);
  ASSERT_TRUE(image);
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      QRgb p = image->pixel(x, y);
      ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
    }
  }
}

TEST(QRCode, NoImageForTextNoVersionHolds) {
  EXPECT_FALSE(QRCode::image(std::string(3000, 'n'), 112));
  EXPECT_FALSE(QRCode::image("", 112));
}

}  // namespace
}  // namespace zyno::test
