// SPDX-License-Identifier: GPL-3.0-or-later
// The portal path's cursor source fed with cursor metadata by hand, as a
// capture stream would write it: places in global coordinates, the shapes,
// and the poster's answer where no stream has told anything.

#include "platform/linux/portal/PortalCursorSource.h"

#include <gtest/gtest.h>

#include "platform/PngWriter.h"
#include "tests/fakes/FakeEventPoster.h"

namespace zyno {
namespace {

// Positions, picture sizes and shapes are pushed into the handle that follow() returns, and read
// back through the source that made it. The newest living handle decides the answer; with none, or
// one that has told no position, the location comes from the event poster. Dropping a handle ends
// its stream, so the tests keep it in a variable for as long as its data should count. The picture
// built here is one opaque colour of side * side * 4 bytes, so two calls with the same arguments
// give the same bitmap.
CursorPicture square(int side, uint8_t red) {
  CursorPicture picture;
  picture.width = side;
  picture.height = side;
  picture.hotSpot = {1, 2};
  for (int i = 0; i < side * side; ++i) picture.rgba.insert(picture.rgba.end(), {red, 0, 0, 255});
  return picture;
}

struct PortalCursorSourceTest : ::testing::Test {
  std::shared_ptr<test::FakeEventPoster> poster = std::make_shared<test::FakeEventPoster>();
  PortalCursorSource source{poster};
  // The display starts at x 1280, so an answer that forgot to add its origin would differ from the
  // expected one. The poster's default place, 5,6, lies outside it.
  const Rect display{{1280, 0}, {1280, 720}};

  PortalCursorSourceTest() { poster->location = Point{5, 6}; }
};

TEST_F(PortalCursorSourceTest, UntilAStreamTellsOfTheCursorThePosterAnswers) {
  EXPECT_EQ(source.pointerLocation(), (Point{5, 6}));
  EXPECT_EQ(source.currentCursor(), std::nullopt);

  auto cursor = source.follow(display);
  // The picture size alone says nothing about the pointer, so the poster still answers until a
  // position comes.
  cursor->setPictureSize({1280, 720});
  EXPECT_EQ(source.pointerLocation(), (Point{5, 6})) << "a stream that told nothing yet";
  cursor->setPosition(Point{10, 20});
  EXPECT_EQ(source.pointerLocation(), (Point{1290, 20}));

  // The stream ended: what it last said is no longer the cursor.
  cursor.reset();
  EXPECT_EQ(source.pointerLocation(), (Point{5, 6}));
  EXPECT_EQ(source.currentCursor(), std::nullopt);
}

TEST_F(PortalCursorSourceTest, ThePlaceOnTheStreamsPixelsBecomesAGlobalPoint) {
  struct Case {
    const char* name;
    std::optional<Size> pixels;
    Point at;
    Point global;
  };
  const Case cases[] = {
      {"as many pixels as units", Size{1280, 720}, {640, 360}, {1920, 360}},
      {"a monitor scaled by two", Size{2560, 1440}, {640, 360}, {1600, 180}},
      {"no format known yet", std::nullopt, {100, 50}, {1380, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor = source.follow(display);
    if (c.pixels) cursor->setPictureSize(*c.pixels);
    // The place is scaled by display size over picture size, then moved by the origin: 640 * 1280
    // / 2560 + 1280 = 1600 and 360 * 720 / 1440 = 180. Without a picture size one pixel counts as
    // one unit.
    cursor->setPosition(c.at);
    EXPECT_EQ(source.pointerLocation(), c.global);
  }
}

TEST_F(PortalCursorSourceTest, ACursorOffThePictureIsPastTheEdgeNearestWhereItWasLastSeen) {
  struct Case {
    const char* name;
    Point lastSeen;  // on the stream's pixels
    Point answered;
  };
  const Case cases[] = {
      {"left", {3, 300}, {1279, 300}},
      {"right", {1275, 300}, {2560, 300}},
      {"top", {600, 2}, {1880, -1}},
      {"bottom", {600, 719}, {1880, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor = source.follow(display);
    cursor->setPictureSize({1280, 720});
    cursor->setPosition(c.lastSeen);
    ASSERT_TRUE(source.pointerLocation());
    // No position means the cursor left the picture. It was last seen at 3,300, nearest the left
    // edge, so the answer is one unit outside it, at 1279,300. On the right, 1280 + 1280 = 2560 is
    // already outside, because the far edge does not belong to the rectangle.
    cursor->setPosition(std::nullopt);
    const auto answered = source.pointerLocation();
    EXPECT_EQ(answered, c.answered);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(display.contains(*answered));
  }

  // Never seen on it: the poster's place, off the display as it is, or
  // pushed off it.
  auto cursor = source.follow(display);
  cursor->setPosition(std::nullopt);
  EXPECT_EQ(source.pointerLocation(), (Point{5, 6}));
  // Now the poster's place is on the display, 10 units from its left edge, which contradicts a
  // stream that says the cursor is not there; the answer moves to x 1279.
  poster->location = Point{1290, 400};
  EXPECT_EQ(source.pointerLocation(), (Point{1279, 400}));
}

TEST_F(PortalCursorSourceTest, TheShapeSaysHowManyOfTheStreamsPixelsMakeOneUnitOfTheDisplay) {
  struct Case {
    std::optional<Size> pictureSize;
    double pixelsPerUnit;
  };
  // The display is 1280 units wide.
  for (const Case& c : {Case{std::nullopt, 1}, Case{Size{1280, 720}, 1}, Case{Size{2560, 1440}, 2},
                        Case{Size{1920, 1080}, 1.5}}) {
    auto cursor = source.follow(display);
    if (c.pictureSize) cursor->setPictureSize(*c.pictureSize);
    cursor->setPicture(square(8, 0xF0));
    const auto shape = source.currentCursor();
    ASSERT_TRUE(shape);
    // The ratio is picture width over display width, so 1920 / 1280 gives 1.5; with no picture
    // size it falls back to 1.
    EXPECT_DOUBLE_EQ(shape->pixelsPerUnit, c.pixelsPerUnit)
        << (c.pictureSize ? c.pictureSize->width : 0);
    EXPECT_EQ(shape->width, 8) << "the bitmap is kept at its own pixels";
  }
}

TEST_F(PortalCursorSourceTest, TheNewestStreamsShapeIsTheCursorAndEncodesAsPng) {
  auto older = source.follow(display);
  older->setPicture(square(4, 0x80));
  auto newer = source.follow(display);
  EXPECT_EQ(source.currentCursor(), std::nullopt) << "the newer stream has told no shape yet";
  // The older handle is still alive, yet its position must not be used while a newer one exists,
  // even though the newer one has told nothing.
  older->setPosition(Point{1, 1});
  EXPECT_EQ(source.pointerLocation(), (Point{5, 6})) << "an older stream's metadata was read";

  newer->setPicture(square(8, 0xF0));
  const auto first = source.currentCursor();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 8);
  EXPECT_EQ(first->hotSpot, (Point{1, 2}));
  const auto png = source.png(*first);
  ASSERT_TRUE(png);
  const auto decoded = PngWriter::decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 8);
  EXPECT_EQ(decoded->pixels, first->rgba);

  // Sent again, as producers do with every move: the same cursor.
  newer->setPicture(square(8, 0xF0));
  EXPECT_EQ(source.currentCursor(), first);

  newer->setPicture(square(8, 0x10));
  const auto second = source.currentCursor();
  ASSERT_TRUE(second);
  // Changed pixels must change both the serial and the hash, even though size and hot spot stay
  // the same.
  EXPECT_NE(second->serial, first->serial);
  EXPECT_NE(second->hash, first->hash);

  CursorPicture broken = square(8, 0x10);
  // An 8 by 8 picture needs 256 bytes; with 10 the encoding is refused with nullopt.
  broken.rgba.resize(10);
  EXPECT_EQ(source.png(broken), std::nullopt);
}

}  // namespace
}  // namespace zyno
