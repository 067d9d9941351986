// SPDX-License-Identifier: GPL-3.0-or-later
// The portal path against the real xdg-desktop-portal frontend on a private
// bus, with a backend of the test's own that answers for the user, and a
// private PipeWire whose painted node is the granted screen.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/AsioQueue.h"
#include "platform/linux/portal/PortalCursorSource.h"
#include "platform/linux/portal/PortalDisplays.h"
#include "platform/linux/portal/PortalEventPoster.h"
#include "platform/linux/portal/PortalPrivacyAccess.h"
#include "platform/linux/portal/PortalScreenCapture.h"
#include "platform/linux/portal/PortalSession.h"
#include "platform/linux/portal/PortalVirtualDisplays.h"
#include "tests/fakes/FakeDefaultsStore.h"
#include "tests/fakes/FakeEventPoster.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/DirectSignal.h"
#include "tests/support/PipeWirePainter.h"
#include "tests/support/PipeWireSession.h"
#include "tests/support/TestPortalBackend.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
using Backend = test::TestPortalBackend;

// In the order top left, top right, bottom left, bottom right, as 0xRRGGBB; showsQuadrants reads
// its sample points in the same order.
constexpr std::array<uint32_t, 4> kQuadrants = {0xE02010, 0x10C040, 0x2040E0, 0xF0F0F0};
constexpr uint32_t kSecondNode = 4000;  // a stream the input tests address; no node behind it

// Whether the centre of each quadrant of `frame` has the luma of `colours`
// as the capture converts them (BT.709, limited range), with slack for
// scaling.
bool showsQuadrants(const PixelBuffer& frame, const std::array<uint32_t, 4>& colours) {
  const int w = frame.width, h = frame.height;
  const int xs[] = {w / 4, 3 * w / 4, w / 4, 3 * w / 4};
  const int ys[] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
  for (int i = 0; i < 4; ++i) {
    const double r = (colours[i] >> 16) & 0xFF, g = (colours[i] >> 8) & 0xFF, b = colours[i] & 0xFF;
    // Full-range RGB is weighted into luma and squeezed into 16 to 235. For 0xF0F0F0 that is 16 +
    // 240 * 219 / 255, about 222.
    const double luma = 16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219.0 / 255.0;
    // Plane 0 holds the luma. Rows are stepped by the stride, which may be larger than the width.
    if (std::abs(frame.planes[0][ys[i] * frame.strides[0] + xs[i]] - luma) > 3) return false;
  }
  return true;
}

// Each test runs a chain of private services: a PipeWire session with a bus, a painter whose node
// is the shared screen, a backend that answers requests by its policy, and the portal frontend
// between backend and host. A test sets the policy, starts the session and waits for its states,
// which reach an inbox through the queue, as frames and stop errors do. Backend calls are
// recorded, so a test can compare what the host asked with what arrived.
class PortalTest : public ::testing::Test {
 protected:
  // The order matters: the painter needs the socket of the PipeWire session, grantAll needs the
  // painter's node, and the frontend needs the backend's directory and offers when it starts.
  void SetUp() override {
    pipewire = std::make_unique<test::PipeWireSession>();
    painter = std::make_unique<test::PipeWirePainter>(pipewire->socket(), 320, 240);
    backend = std::make_unique<Backend>(pipewire->busAddress(), grantAll());
    frontend = std::make_unique<test::TestPortalFrontend>(
        pipewire->busAddress(), backend->portalDir(), pipewire->clientEnv());
    queue = AsioQueue::create("zyno.test");
  }
  // Taken down from the user side inwards: the capture stops while its session still exists, the
  // observer goes before the session, and the queue is shut down before the services go. The
  // callbacks hold this fixture, so they must be gone before its members are destroyed.
  void TearDown() override {
    if (stream) stream->stop();
    stream.reset();
    subscription.reset();
    session.reset();
    if (queue) queue->shutdown();
    frontend.reset();
    backend.reset();
    painter.reset();
    pipewire.reset();
  }

  // Grants the painter's node as one monitor at 0,0. The display is 1280 by 720 units while the
  // painter was made 320 by 240, so a test can tell display units from stream pixels. Needs the
  // painter to exist.
  Backend::Policy grantAll() const {
    Backend::Policy p;
    p.streams = {{painter->nodeId(), "monitor-1", true, 0, 0, 1280, 720, 1}};
    return p;
  }

  // Replaces the session and its observer but does not start the request. The states inbox keeps
  // what earlier sessions told, so callers clear it or remember its size.
  void makeSession() {
    session = PortalSession::create(defaults, pipewire->busAddress());
    subscription = session->observe(*queue, [this](const PortalState& s) { states.push(s); });
  }

  // Waits for a state of `phase` told to the observer, after the first `from`.
  std::optional<PortalState> waitFor(PortalPhase phase, size_t from = 0,
                                     std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t seen = from;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 100 ms so that the deadline is checked again even when no state
      // arrives.
      states.waitFor(seen + 1, 100ms);
      auto all = states.items();
      // States of other phases are passed over, and seen moves on with them so that none is looked
      // at twice.
      for (; seen < all.size(); ++seen) {
        if (all[seen].phase == phase) return all[seen];
      }
    }
    return std::nullopt;
  }

  PortalState grant() {
    if (!session) makeSession();
    // Taken before start() so that a grant from an earlier request is not mistaken for this one.
    const size_t from = states.size();
    session->start();
    auto granted = waitFor(PortalPhase::granted, from);
    // ASSERT macros need a function returning void, so a failure is recorded here and an empty
    // state is returned; the test goes on.
    if (!granted) ADD_FAILURE() << "not granted:\n" << why();
    return granted.value_or(PortalState{});
  }

  // Starts a capture of `display` that counts frames showing kQuadrants.
  void startCapture(ScreenCapture& capture, DisplayID display) {
    CaptureConfig c;
    c.displayID = display;
    c.width = 320;
    c.height = 240;
    c.showsCursor = false;
    // The stream is kept in the fixture, not in the test, so TearDown stops it even when a failed
    // ASSERT leaves the test early.
    stream = capture.createStream(
        c, *queue, [this](FrameRef f) { frames.push(showsQuadrants(*f, kQuadrants)); },
        [this](std::optional<Error> e) { stops.push(std::move(e)); });
    stream->start();
  }

  // Paints until a frame shows the quadrants (the first buffers may go before
  // the stream is linked).
  bool paintUntilSeen() {
    const size_t from = frames.size();
    for (int i = 0; i < 50; ++i) {
      if (!painter->paint(kQuadrants, 2)) continue;
      // With no frame coming, 50 rounds of 200 ms give up after about 10 seconds of waiting. Once
      // one frame has arrived this returns at once, and the scan below covers all frames since the
      // call began.
      if (!frames.waitFor(from + 1, 200ms)) continue;
      auto all = frames.items();
      for (size_t k = from; k < all.size(); ++k) {
        if (all[k]) return true;
      }
    }
    return false;
  }

  // Reads the running frontend, so it must not be called after a test has reset it.
  std::string why() const { return frontend->log(); }

  // The frontend reads the backend's offers when it starts.
  void restartFrontend() {
    // Assigning a new frontend directly would construct it while the old one still runs; resetting
    // first keeps the two from being on the bus together.
    frontend.reset();
    frontend = std::make_unique<test::TestPortalFrontend>(
        pipewire->busAddress(), backend->portalDir(), pipewire->clientEnv());
  }

  // Declared before the session that is created with it, so it is destroyed later.
  test::FakeDefaultsStore defaults;
  std::unique_ptr<test::PipeWireSession> pipewire;
  std::unique_ptr<test::PipeWirePainter> painter;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<test::TestPortalFrontend> frontend;
  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<PortalSession> session;
  ObserverToken subscription;
  std::unique_ptr<CaptureStream> stream;
  test::Inbox<PortalState> states;
  test::Inbox<bool> frames;
  test::Inbox<std::optional<Error>> stops;
};

TEST_F(PortalTest, TheRequestRunsWithoutBlockingAndEndsGrantedWithTheStreamsAndDevices) {
  auto policy = grantAll();
  policy.holdStart = true;  // the user looks at the dialog
  backend->setPolicy(policy);
  makeSession();
  EXPECT_EQ(session->state().phase, PortalPhase::idle);
  session->start();
  // When Start reaches the backend the earlier steps have been answered, and holdStart keeps the
  // request open, so the asking phase can be examined without a race.
  ASSERT_TRUE(backend->waitForCalls("Start", 1)) << why();
  EXPECT_EQ(session->state().phase, PortalPhase::asking);
  PortalPrivacyAccess access(session);
  test::Inbox<bool> answers;
  ObserverToken told = access.observeAnswers(*queue, [&] { answers.push(true); });
  EXPECT_FALSE(access.canCapture());
  // A request for capture returns whether it is granted now; it does not wait for the dialog.
  EXPECT_FALSE(access.requestCapture()) << "asking while a dialog is up answers at once";
  EXPECT_FALSE(access.answered()) << "nobody has said yet";

  ASSERT_TRUE(backend->answerStart());
  auto granted = waitFor(PortalPhase::granted);
  ASSERT_TRUE(granted) << why();
  EXPECT_TRUE(access.answered());
  EXPECT_TRUE(answers.waitFor(1, 10s)) << "the answer was not told";
  ASSERT_EQ(granted->streams.size(), 1u);
  EXPECT_EQ(granted->streams[0],
            (PortalStream{painter->nodeId(), "monitor-1", true, 0, 0, 1280, 720, 1}));
  EXPECT_TRUE(access.canCapture());
  EXPECT_TRUE(access.canPostEvents());

  // What the frontend passed on of the requests: one of each, devices
  // keyboard and pointer, monitors with the cursor as metadata.
  EXPECT_EQ(backend->calls("CreateSession").size(), 1u);
  auto devices = backend->calls("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  // The value 3 is keyboard and pointer together.
  EXPECT_EQ(devices[0].options, "types=3");
  auto sources = backend->calls("SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  // Mode 4 delivers the cursor as metadata beside the picture, and type 1 is monitors. Several may
  // be chosen at once.
  EXPECT_EQ(sources[0].options, "cursor_mode=4,multiple=true,types=1");
  EXPECT_EQ(backend->calls("Start").size(), 1u);
  EXPECT_EQ(backend->openSessions(), 1u);

  const int fd = session->openPipeWireRemote();
  EXPECT_GE(fd, 0) << why();
  // The caller owns the descriptor it was given and has to close it.
  if (fd >= 0) ::close(fd);
}

// A program of the same user on the session bus, not the portal, answers
// the host's request directly, says the session closed, or says the portal
// went away.
TEST_F(PortalTest, SignalsFromAnyoneButThePortalAndTheBusChangeNothing) {
  struct Forgery {
    const char* name;
    // Selects the object path the signal is sent from: the pending request, the session, or the
    // bus daemon's own object.
    enum { request, session, bus } path;
    const char* interface;
    const char* member;
    std::function<void(sd_bus_message*)> body;
  };
  const Forgery forgeries[] = {
      {"a granted answer", Forgery::request, "org.freedesktop.portal.Request", "Response",
       [](sd_bus_message* m) {
         // Response 0 means success. The forged stream names kSecondNode, so if it were accepted
         // the granted node would be 4000 and not the painter's.
         EXPECT_GE(sd_bus_message_append(m, "ua{sv}", 0, 2, "devices", "u", 3, "streams",
                                         "a(ua{sv})", 1, kSecondNode, 0),
                   0);
       }},
      {"a closed session", Forgery::session, "org.freedesktop.portal.Session", "Closed",
       [](sd_bus_message* m) { EXPECT_GE(sd_bus_message_append(m, "a{sv}", 0), 0); }},
      {"the portal gone", Forgery::bus, "org.freedesktop.DBus", "NameOwnerChanged",
       [](sd_bus_message* m) {
         // An empty new owner is how the bus says that a name has vanished.
         EXPECT_GE(sd_bus_message_append(m, "sss", "org.freedesktop.portal.Desktop", ":1.1", ""),
                   0);
       }},
  };
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> stranger(raw,
                                                                        &sd_bus_flush_close_unref);
  sd_bus_set_address(raw, pipewire->busAddress().c_str());
  // As a bus client this connection introduces itself to the daemon and gets a unique name of its
  // own, different from the portal's.
  sd_bus_set_bus_client(raw, 1);
  ASSERT_GE(sd_bus_start(raw), 0);
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    auto policy = grantAll();
    policy.holdStart = true;
    backend->setPolicy(policy);
    backend->clearCalls();
    states.clear();
    makeSession();
    session->start();
    // The forgery needs a request that is pending, and the recorded Start call supplies the
    // session path from which the host's name is worked out.
    ASSERT_TRUE(backend->waitForCalls("Start", 1)) << why();
    const auto start = backend->calls("Start").at(0);
    // ".../session/1_42/<token>" names the host's connection, ":1.42".
    const std::string tail = start.args.substr(start.args.find("/session/") + 9);
    // The 9 skipped above is the length of "/session/". From "1_42/token" this keeps "1_42", puts
    // a colon before it, and the next line turns the underscore into a dot.
    std::string host = ":" + tail.substr(0, tail.find('/'));
    std::replace(host.begin(), host.end(), '_', '.');
    const std::string path = f.path == Forgery::session   ? start.args
                             : f.path == Forgery::request ? backend->heldRequest()
                                                          : "/org/freedesktop/DBus";
    // Addressed to the host's unique name, so it arrives without the host having subscribed to
    // signals from this sender.
    test::signalTo(raw, {host}, path.c_str(), f.interface, f.member, f.body);

    // The portal's own answer, routed after the forgery, is the one taken.
    ASSERT_TRUE(backend->answerStart());
    auto granted = waitFor(PortalPhase::granted);
    ASSERT_TRUE(granted) << why();
    ASSERT_EQ(granted->streams.size(), 1u);
    EXPECT_EQ(granted->streams[0].nodeId, painter->nodeId());
    // The final phase alone would not show a session that was closed for a moment, so the whole
    // history is searched.
    for (const auto& state : states.items()) {
      EXPECT_NE(state.phase, PortalPhase::closed);
    }
    EXPECT_EQ(session->state().phase, PortalPhase::granted);
    // The next forgery starts with a new session, hence a new connection and new paths.
    subscription.reset();
    session.reset();
  }
}

TEST_F(PortalTest, TheCursorIsEmbeddedWhereThePortalOffersNoMetadata) {
  auto policy = grantAll();
  // Without mode 4 on offer the request falls back to mode 2, the cursor drawn into the picture.
  policy.cursorModes = 1 | 2;
  backend->setPolicy(policy);
  restartFrontend();
  grant();
  auto sources = backend->calls("SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].options, "cursor_mode=2,multiple=true,types=1");
}

TEST_F(PortalTest, OneSessionServesManyCapturesAndTheirFramesShowThePaintedStream) {
  grant();
  auto capture = PortalScreenCapture::create(session);
  const auto displays = capture->shareableDisplays();
  ASSERT_EQ(displays.size(), 1u);
  // The size comes from the granted stream's properties, in display units, not from the painter's
  // 320 by 240 pixels.
  EXPECT_EQ(displays[0].width, 1280);
  EXPECT_EQ(displays[0].height, 720);
  for (int connection = 0; connection < 3; ++connection) {
    SCOPED_TRACE("capture " + std::to_string(connection));
    startCapture(*capture, displays[0].id);
    EXPECT_TRUE(paintUntilSeen()) << "no frame showed the painted stream\n" << pipewire->log();
    stream->stop();
    stream.reset();
  }
  // Stopping a capture from the host's side is not reported through the stop callback.
  EXPECT_EQ(stops.size(), 0u);
  EXPECT_EQ(backend->calls("CreateSession").size(), 1u);
  EXPECT_EQ(backend->calls("Start").size(), 1u) << "a device connection asked the user again";
  EXPECT_EQ(session->state().phase, PortalPhase::granted);

  CaptureConfig unknown;
  // One display is shared, so the next id belongs to none.
  unknown.displayID = displays[0].id + 1;
  unknown.width = unknown.height = 100;
  // Creating a stream for an unknown display succeeds; the error comes from start(), as
  // displayGone.
  auto none = capture->createStream(
      unknown, *queue, [](FrameRef) {}, [](std::optional<Error>) {});
  try {
    none->start();
    ADD_FAILURE() << "a display the desktop does not share started";
  } catch (const Error& e) {
    EXPECT_TRUE(isCaptureError(e, CaptureError::displayGone)) << e.description;
  }
}

TEST_F(PortalTest, ACapturesCursorMetadataReachesTheCursorSourceInTheDisplaysPlaces) {
  grant();
  auto poster = std::make_shared<test::FakeEventPoster>();
  poster->location = Point{7, 8};
  auto cursor = std::make_shared<PortalCursorSource>(poster);
  auto capture = PortalScreenCapture::create(session, cursor);
  const auto displays = capture->shareableDisplays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(cursor->pointerLocation(), (Point{7, 8})) << "before any stream";

  // The stream's 320 by 240 pixels show a display of 1280 by 720.
  painter->setCursor(test::PipeWirePainter::Cursor{80, 60, 16, 0x20F020});
  startCapture(*capture, displays[0].id);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cursor->pointerLocation() != Point{320, 180} &&
         std::chrono::steady_clock::now() < deadline) {
    // Sent again until it arrives, because the first buffers may go before the stream is linked.
    // The place 80,60 becomes 80 * 1280 / 320 = 320 and 60 * 720 / 240 = 180. Cursor data arrives
    // even though the capture was configured with showsCursor false.
    ASSERT_TRUE(painter->sendCursorOnly());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(cursor->pointerLocation(), (Point{320, 180}));
  const auto shape = cursor->currentCursor();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 16);

  stream->stop();
  // Dropping the stream ends its hold on the cursor source, which then answers from the poster
  // again and has no shape.
  stream.reset();
  EXPECT_EQ(cursor->pointerLocation(), (Point{7, 8})) << "an ended stream's cursor is still read";
  EXPECT_EQ(cursor->currentCursor(), std::nullopt);
}

TEST_F(PortalTest, ARefusalGrantsNothingAndAllowAsksAgain) {
  struct Case {
    const char* name;
    // A pointer to a member, so that one loop can set the response of whichever step the case is
    // about.
    uint32_t Backend::Policy::*step;
    uint32_t response;
    PortalRefusal refusal;
    const char* logged;
  };
  const Case cases[] = {
      {"cancelled at Start", &Backend::Policy::start, 1, PortalRefusal::cancelled, "declined"},
      {"refused at Start", &Backend::Policy::start, 2, PortalRefusal::other, "(response 2)"},
      {"refused at SelectSources", &Backend::Policy::selectSources, 2, PortalRefusal::other,
       "SelectSources (response 2)"},
      {"cancelled at SelectDevices", &Backend::Policy::selectDevices, 1, PortalRefusal::cancelled,
       "SelectDevices cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearCalls();
    states.clear();
    auto policy = grantAll();
    policy.*c.step = c.response;
    backend->setPolicy(policy);
    test::LogCapture logs;
    makeSession();
    PortalPrivacyAccess access(session);
    // This starts the request and returns false at once; the refusal arrives later through the
    // observer.
    EXPECT_FALSE(access.requestCapture());
    auto refused = waitFor(PortalPhase::refused);
    ASSERT_TRUE(refused) << why();
    EXPECT_EQ(refused->refusal, c.refusal);
    EXPECT_TRUE(access.answered()) << "a refusal is an answer";
    EXPECT_FALSE(access.canCapture());
    EXPECT_FALSE(access.canPostEvents());
    EXPECT_TRUE(logs.contains(c.logged)) << "no log line saying " << c.logged;
    // Without a grant there is no PipeWire connection to open, which is reported as -1 and not by
    // throwing.
    EXPECT_EQ(session->openPipeWireRemote(), -1);

    // "Allow" asks again, and this time the user says yes.
    backend->setPolicy(grantAll());
    const size_t from = states.size();
    EXPECT_FALSE(access.requestPostEvents()) << "the answer cannot be there yet";
    ASSERT_TRUE(waitFor(PortalPhase::granted, from)) << why();
    EXPECT_TRUE(access.canCapture());
    EXPECT_TRUE(access.canPostEvents());
    // A refused request is not picked up again: asking once more creates a second session.
    EXPECT_EQ(backend->calls("CreateSession").size(), 2u);
    session.reset();
    subscription.reset();
  }
}

TEST_F(PortalTest, RevocationEndsTheCaptureWithDisplayGoneAndGrantsNothing) {
  grant();
  auto capture = PortalScreenCapture::create(session);
  startCapture(*capture, capture->shareableDisplays().at(0).id);
  ASSERT_TRUE(paintUntilSeen()) << pipewire->log();
  PortalEventPoster poster(session);
  PortalPrivacyAccess access(session);

  test::LogCapture logs;
  const size_t from = states.size();
  backend->closeSessions();
  ASSERT_TRUE(waitFor(PortalPhase::closed, from)) << why();
  ASSERT_TRUE(stops.waitFor(1, 10s)) << "the capture did not end";
  ASSERT_TRUE(stops.items()[0]);
  // The revocation reaches the capture as an error of its own kind, so the receiver can tell a
  // vanished display from a stream that failed.
  EXPECT_TRUE(isCaptureError(*stops.items()[0], CaptureError::displayGone))
      << stops.items()[0]->description;
  EXPECT_FALSE(access.canCapture());
  EXPECT_FALSE(access.canPostEvents());
  // Listing displays without a grant throws, where the permission checks above simply return
  // false.
  EXPECT_THROW(capture->shareableDisplays(), Error);
  int lines = 0;
  for (const auto& line : logs.lines())
    lines += line.find("ended the screen-sharing") != std::string::npos;
  EXPECT_EQ(lines, 1);

  // Input after the end goes nowhere.
  backend->clearCalls();
  poster.mouseButton(MouseButton::left, true, 1);
  poster.key(0, true, ModifierKeys::none);
  // Calls that never come cannot be waited for, so the test leaves time for a stray one to arrive
  // before it looks.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(backend->calls().empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stops.size(), 1u) << "onStop came more than once";
}

TEST_F(PortalTest, WhenThePortalGoesAwayNothingIsGrantedAndWithoutOneTheRequestIsRefused) {
  EXPECT_TRUE(PortalSession::available(pipewire->busAddress()));
  grant();
  test::LogCapture logs;
  size_t from = states.size();
  // Destroying the frontend takes the portal off the bus while the session is granted; the session
  // must notice this by itself.
  frontend.reset();
  ASSERT_TRUE(waitFor(PortalPhase::closed, from));
  EXPECT_FALSE(PortalSession::available(pipewire->busAddress()));
  EXPECT_TRUE(logs.contains("portal went away"));
  EXPECT_FALSE(PortalPrivacyAccess(session).canCapture());

  from = states.size();
  session->start();
  // With no portal on the bus, start() still ends in an answer: a refusal of kind other, not an
  // endless asking phase.
  auto refused = waitFor(PortalPhase::refused, from);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->refusal, PortalRefusal::other);
  EXPECT_TRUE(logs.contains("offers no remote desktop"));
}

TEST_F(PortalTest, EveryInputCallArrivesWithItsArguments) {
  auto policy = grantAll();
  // The second monitor lies to the right of the first and is taller, so together they leave a gap
  // below the first.
  policy.streams.push_back({kSecondNode, "monitor-2", true, 1280, 0, 1920, 1080, 1});
  backend->setPolicy(policy);
  grant();
  const std::string first = std::to_string(painter->nodeId());
  const std::string second = std::to_string(kSecondNode);
  PortalEventPoster poster(session);

  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<Backend::Call> expected;
  };
  using Call = Backend::Call;
  const ModifierKeys shiftCommand = ModifierKeys::shift | ModifierKeys::command;
  const std::vector<Case> cases = {
      {"move on the first display",
       [&] {
         poster.mouseMoved({100.5, 200}, std::nullopt);
       },
       {{"NotifyPointerMotionAbsolute", "", first + " 100.5 200"}}},
      {"move on the second display, in its own space",
       [&] {
         // The node's own coordinates start at its corner, so 1290 becomes 1290 - 1280 = 10.
         // Moving with a button held sends the same call as moving without one.
         poster.mouseMoved({1290, 20}, MouseButton::left);
       },
       {{"NotifyPointerMotionAbsolute", "", second + " 10 20"}}},
      {"move off every display lands on the nearest edge",
       [&] {
         // The nearest point of the first display is 0,719 and of the second 1280,1079. The second
         // is closer, as 1330 across and 3921 down is a shorter way than 50 and 4281. In its own
         // space that is 0,1079, the last row of 1080.
         poster.mouseMoved({-50, 5000}, std::nullopt);
       },
       {{"NotifyPointerMotionAbsolute", "", second + " 0 1079"}}},
      {"and off the left edge onto the first",
       [&] {
         poster.mouseMoved({-50, 300}, std::nullopt);
       },
       {{"NotifyPointerMotionAbsolute", "", first + " 0 300"}}},
      {"buttons by evdev code",
       [&] {
         // The click count in the last argument does not reach the portal; just the button and its
         // state do.
         poster.mouseButton(MouseButton::left, true, 1);
         poster.mouseButton(MouseButton::right, false, 1);
         poster.mouseButton(MouseButton::middle, true, 2);
       },
       {{"NotifyPointerButton", "", std::to_string(BTN_LEFT) + " 1"},
        {"NotifyPointerButton", "", std::to_string(BTN_RIGHT) + " 0"},
        {"NotifyPointerButton", "", std::to_string(BTN_MIDDLE) + " 1"}}},
      {"whole wheel clicks as discrete steps, up and left positive",
       [&] {
         // One click is 50 pixels and the sign is turned round: 100 gives -2 on axis 0, the
         // vertical one, and -50 gives 1 on axis 1.
         poster.scrollPixels(0, 100);
         poster.scrollPixels(-50, 0);
       },
       {{"NotifyPointerAxisDiscrete", "", "0 -2"}, {"NotifyPointerAxisDiscrete", "", "1 1"}}},
      {"other scrolls as smooth pixels, finished",
       [&] { poster.scrollPixels(3, -7); },
       {{"NotifyPointerAxis", "finish=true", "-3 7"}}},
      {"a key with its modifiers pressed before and released after",
       [&] {
         // The modifiers are pressed before the key goes down and released in reverse order after
         // it goes up, so the key is held inside them the whole time.
         poster.key(0x00, true, shiftCommand);  // the A key
         poster.key(0x00, false, shiftCommand);
       },
       {{"NotifyKeyboardKeycode", "", std::to_string(KEY_LEFTSHIFT) + " 1"},
        {"NotifyKeyboardKeycode", "", std::to_string(KEY_LEFTMETA) + " 1"},
        {"NotifyKeyboardKeycode", "", std::to_string(KEY_A) + " 1"},
        {"NotifyKeyboardKeycode", "", std::to_string(KEY_A) + " 0"},
        {"NotifyKeyboardKeycode", "", std::to_string(KEY_LEFTMETA) + " 0"},
        {"NotifyKeyboardKeycode", "", std::to_string(KEY_LEFTSHIFT) + " 0"}}},
      {"text by keysym, a line break as Return",
       [&] { poster.text(u"\u00e9\n"); },
       {{"NotifyKeyboardKeysym", "", "233 1"},
        {"NotifyKeyboardKeysym", "", "233 0"},
        {"NotifyKeyboardKeysym", "", "65293 1"},
        {"NotifyKeyboardKeysym", "", "65293 0"}}},
      {"a character outside the basic plane",
       [&] { poster.text(u"\U0001F600"); },
       {{"NotifyKeyboardKeysym", "", std::to_string(0x1000000 + 0x1F600) + " 1"},
        {"NotifyKeyboardKeysym", "", std::to_string(0x1000000 + 0x1F600) + " 0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearCalls();
    c.act();
    // Every call goes through the frontend, in order; wait for the last one.
    const auto& last = c.expected.back().method;
    // The last method may occur several times in a case, six times for the key with modifiers, so
    // waiting for one call of it would return too early.
    const size_t count = std::count_if(c.expected.begin(), c.expected.end(),
                                       [&](const Call& e) { return e.method == last; });
    ASSERT_TRUE(backend->waitForCalls(last, count)) << why();
    // Gives a surplus call the time to arrive; otherwise the size check below could pass before
    // it.
    std::this_thread::sleep_for(50ms);
    const auto got = backend->calls();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].method, c.expected[i].method) << i;
      EXPECT_EQ(got[i].options, c.expected[i].options) << i;
      EXPECT_EQ(got[i].args, c.expected[i].args) << i;
    }
  }
  // The poster remembers the place it sent, after moving it onto a display, in global coordinates:
  // -50,300 was sent as 0,300.
  EXPECT_EQ(poster.pointerLocation(), (Point{0, 300}));
}

TEST_F(PortalTest, ACharacterTheCompositorWouldDropIsNeitherSentNorTypeable) {
  backend->setPolicy(grantAll());
  grant();
  // The compositor's answers: "a" typed, "é" dropped, the emoji unknown.
  PortalEventPoster poster(session, [](char32_t c) -> std::optional<bool> {
    if (c == U'\U0001F600') return std::nullopt;
    return c < 0x80;
  });
  struct Case {
    // Text counts as typeable when none of its characters is known to be dropped. Not knowing, as
    // for the emoji, is taken as yes, and one refused accent makes the decomposed text untypeable.
    std::u16string text;
    bool typeable;
  };
  const Case cases[] = {
      {u"\u00e9", false}, {u"a", true}, {u"\U0001F600", true}, {u"\n", true}, {u"e\u0301", false}};
  for (const Case& c : cases) EXPECT_EQ(poster.typeable(c.text), c.typeable);
  backend->clearCalls();
  for (const Case& c : cases) poster.text(c.text);
  // "e" of the decomposed "é" goes, its accent does not.
  const std::vector<std::string> sent = {"97", std::to_string(0x1000000 + 0x1F600), "65293", "101"};
  // Each character is a press and a release, so four characters make eight calls.
  ASSERT_TRUE(backend->waitForCalls("NotifyKeyboardKeysym", 2 * sent.size())) << why();
  std::this_thread::sleep_for(50ms);
  std::vector<std::string> got;
  for (const auto& call : backend->calls("NotifyKeyboardKeysym")) {
    // Keeps the presses and cuts off the trailing " 1", leaving the keysym. Characters of ASCII
    // are their own keysym, the emoji is 0x1000000 plus its code point, and the line break is
    // 65293.
    if (call.args.ends_with(" 1")) got.push_back(call.args.substr(0, call.args.size() - 2));
  }
  EXPECT_EQ(got, sent);
}

TEST_F(PortalTest, OnKdeEveryScrollIsSmoothInItsDirectionAndAWheelClickIsOneOfKwins) {
  grant();
  // Here a click of 50 pixels becomes 15 units and the sign stays: 100 gives 30 and -50 gives -15.
  // A scroll that is not made of whole clicks, 3,-7, passes unchanged.
  PortalEventPoster poster(session, nullptr, nullptr, PortalEventPoster::Scroll::kde);
  backend->clearCalls();
  poster.scrollPixels(0, 100);
  poster.scrollPixels(-50, 0);
  poster.scrollPixels(3, -7);
  ASSERT_TRUE(backend->waitForCalls("NotifyPointerAxis", 3)) << why();
  std::vector<std::string> got;
  for (const auto& call : backend->calls()) got.push_back(call.method + " " + call.args);
  EXPECT_EQ(got, (std::vector<std::string>{"NotifyPointerAxis 0 30", "NotifyPointerAxis -15 0",
                                           "NotifyPointerAxis 3 -7"}));
}

TEST(PortalEventPosterScroll, KdesWayIsTakenWhereverKdeIsNamedAsTheDesktop) {
  using Scroll = PortalEventPoster::Scroll;
  const std::pair<const char*, Scroll> cases[] = {
      {"KDE", Scroll::kde},   {"plasma:KDE", Scroll::kde},
      {"KDE:", Scroll::kde},  {"ubuntu:GNOME", Scroll::standard},
      {"", Scroll::standard}, {"XKDE", Scroll::standard},
  };
  for (const auto& [desktop, scroll] : cases) {
    // The value is a colon-separated list and one entry must be exactly KDE. An empty entry, as
    // after "KDE:", does no harm, and XKDE does not match.
    EXPECT_EQ(PortalEventPoster::scrollFor(desktop), scroll) << desktop;
  }
}

// An input method that records what it commits; it takes text once asked
// while a field is focused, as IBus does.
class RecordingInputMethod final : public TextInputMethod {
 public:
  explicit RecordingInputMethod(bool field) : field_(field) {}
  // Assigns and returns at once: asking is what engages the input method, and it engages just when
  // a field is focused.
  bool ready() override { return engaged_ = field_; }
  bool active() override { return engaged_; }
  bool commit(std::string_view utf8) override {
    // Refuses text until ready() has engaged it, so a caller that commits without asking first
    // records nothing.
    if (!engaged_) return false;
    commits.emplace_back(utf8);
    return true;
  }
  std::vector<std::string> commits;

 private:
  const bool field_;
  bool engaged_ = false;
};

TEST_F(PortalTest, ACharacterNoKeyMakesGoesThroughTheInputMethodWhenATextFieldTakesIt) {
  backend->setPolicy(grantAll());
  grant();
  struct Case {
    bool field;
    bool typeable;                     // "é"
    std::vector<std::string> keysyms;  // pressed, in order
    std::vector<std::string> commits;
  };
  // "a", "é", "b": once the input method is ours, the rest of the text goes
  // through it too, so that it keeps its order.
  const Case cases[] = {{true, true, {"97"}, {"\u00e9", "b"}}, {false, false, {"97", "98"}, {}}};
  for (const Case& c : cases) {
    auto inputMethod = std::make_shared<RecordingInputMethod>(c.field);
    PortalEventPoster poster(
        session, [](char32_t c) -> std::optional<bool> { return c < 0x80; }, inputMethod);
    backend->clearCalls();
    // Asking about a character that has a key must not engage the input method; otherwise the "a"
    // sent next would be committed instead of typed as keysym 97.
    EXPECT_TRUE(poster.typeable(u"a"));
    poster.text(u"a");
    EXPECT_EQ(poster.typeable(u"\u00e9"), c.typeable);
    poster.text(u"\u00e9");
    // With a focused field the "b" follows "é" into the input method, though it has a key. Without
    // one "é" is dropped and "b" goes out as keysym 98.
    poster.text(u"b");
    ASSERT_TRUE(backend->waitForCalls("NotifyKeyboardKeysym", 2 * c.keysyms.size())) << why();
    std::this_thread::sleep_for(50ms);
    std::vector<std::string> got;
    for (const auto& call : backend->calls("NotifyKeyboardKeysym")) {
      if (call.args.ends_with(" 1")) got.push_back(call.args.substr(0, call.args.size() - 2));
    }
    EXPECT_EQ(got, c.keysyms) << c.field;
    EXPECT_EQ(inputMethod->commits, c.commits) << c.field;
  }
}

TEST_F(PortalTest, OnAPortalWithoutRemoteDesktopPersistenceNoPersistIsAsked) {
  // A token saved by a newer desktop is not offered to this one (1.16), which
  // refuses a remote-desktop session that asks to persist in SelectSources
  // and drops what it does not know of SelectDevices' options before the
  // backend sees them; the choice itself is PortalSelectionTest's.
  defaults.put(portalRestoreTokenKey, std::string("saved-token"));
  grant();
  auto devices = backend->calls("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].options, "types=3");
  auto sources = backend->calls("SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].options.find("persist_mode"), std::string::npos);
  EXPECT_EQ(sources[0].options.find("restore_token"), std::string::npos);
  // A grant that brings no token leaves the saved one untouched.
  EXPECT_TRUE(defaults.writes().empty());
}

TEST_F(PortalTest, ForgettingTheGrantDeletesTheTokenClosesTheSessionAndAsksAgain) {
  defaults.put(portalRestoreTokenKey, std::string("saved-token"));
  grant();
  PortalPrivacyAccess access(session);
  EXPECT_TRUE(access.keepsGrants());
  const size_t from = states.size();
  // Forgetting starts a new request by itself; the test does not call start() again.
  access.forgetGrant();
  ASSERT_TRUE(waitFor(PortalPhase::granted, from)) << why();
  EXPECT_EQ(defaults.string(portalRestoreTokenKey), "");
  EXPECT_TRUE(backend->waitForCalls("Session.Close", 1)) << "the old session stayed open";
  EXPECT_EQ(backend->calls("CreateSession").size(), 2u);
  // Two sessions were created but one is open, so the old one was closed and not merely abandoned.
  EXPECT_EQ(backend->openSessions(), 1u);
}

TEST_F(PortalTest, DisplaysAreTheStreamsWithIdsStableAcrossSessions) {
  auto policy = grantAll();
  // The second monitor comes without an id or a place.
  policy.streams.push_back({kSecondNode, "", false, 0, 0, 800, 600, 1});
  backend->setPolicy(policy);
  makeSession();
  auto displays = PortalDisplays::create(session);
  EXPECT_TRUE(displays->activeDisplayIDs().empty());
  test::Inbox<int> changes;
  auto watch = displays->observeChanges(*queue, [&] { changes.push(1); });
  grant();
  ASSERT_TRUE(changes.waitFor(1, 5s)) << "no change when the streams came";
  const auto ids = displays->activeDisplayIDs();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(displays->mainDisplayID(), ids[0]);
  EXPECT_EQ(displays->bounds(ids[0]), (Rect{{0, 0}, {1280, 720}}));
  // A stream without a position is placed to the right of the one before it, at x 0 + 1280, and so
  // does not cover it.
  EXPECT_EQ(displays->bounds(ids[1]), (Rect{{1280, 0}, {800, 600}}));

  backend->closeSessions();
  ASSERT_TRUE(changes.waitFor(2, 5s)) << "no change when the session ended";
  EXPECT_TRUE(displays->activeDisplayIDs().empty());
  EXPECT_FALSE(displays->bounds(ids[0]));

  // A new session of the same monitors: the same ids.
  grant();
  ASSERT_TRUE(changes.waitFor(3, 5s));
  // The second stream has no id from the portal, yet its display id has to come out the same in
  // the new session.
  EXPECT_EQ(displays->activeDisplayIDs(), ids);
  std::this_thread::sleep_for(100ms);
  // The count covers the stages in between as well: idle, asking and closed all show an empty
  // list, and moving among them must not be told as a change.
  EXPECT_EQ(changes.size(), 3u) << "changes told that changed nothing";
}

TEST_F(PortalTest, VirtualDisplaysAreNotReadyUntilTheSessionHasReadWhatThePortalOffers) {
  makeSession();
  PortalVirtualDisplays virtuals(session);
  test::LogCapture logs;
  EXPECT_FALSE(virtuals.ready());
  // Before the session has asked, the offer is unknown. Creating fails with nullptr just as it
  // does for a desktop without the feature, and the log message is what tells the two apart.
  EXPECT_EQ(virtuals.create("Zyno", {{1920, 1080, 60}}), nullptr);
  EXPECT_TRUE(logs.contains("has not said yet whether it offers a virtual display"));
  EXPECT_FALSE(logs.contains("offers no virtual display"))
      << "a desktop not asked yet was taken for one without a virtual source";

  test::Inbox<bool> told;
  auto watch = virtuals.observeReady(*queue, [&] { told.push(virtuals.ready()); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(told.size(), 0u) << "ready before anything was asked";
  grant();
  ASSERT_TRUE(told.waitFor(1, 5s));
  EXPECT_TRUE(told.items()[0]) << "told before the offer was known";
  // Now the answer is the desktop's: it offers no virtual source.
  EXPECT_EQ(virtuals.create("Zyno", {{1920, 1080, 60}}), nullptr);
  EXPECT_TRUE(logs.contains("offers no virtual display"));

  // Told once, and a late observer at once.
  test::Inbox<bool> late;
  // Readiness has already been reached, so this observer is told without anything new happening.
  auto lateWatch = virtuals.observeReady(*queue, [&] { late.push(true); });
  ASSERT_TRUE(late.waitFor(1, 5s));
  backend->closeSessions();
  ASSERT_TRUE(waitFor(PortalPhase::closed));
  // Closing the session afterwards tells neither observer again.
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(late.size(), 1u);
}

TEST_F(PortalTest, AVirtualDisplayIsAVirtualStreamWhereTheDesktopOffersOne) {
  grant();
  EXPECT_EQ(PortalVirtualDisplays(session).create("Zyno", {{1920, 1080, 60}}), nullptr)
      << "made a virtual display on a desktop without the virtual source";
  subscription.reset();
  // The offers changed below are read by a new frontend and a new session, so the old session is
  // dropped first.
  session.reset();

  auto policy = grantAll();
  policy.sourceTypes = 1 | 2 | 4;
  // Source type 4 marks this stream as the virtual one. The policy returns it with each grant,
  // whatever types were asked for, so the recorded SelectSources options are what shows the
  // request changing.
  policy.streams.push_back({kSecondNode, "", true, 1280, 0, 1920, 1080, 4});
  backend->setPolicy(policy);
  restartFrontend();
  states.clear();
  backend->clearCalls();
  grant();
  PortalVirtualDisplays virtuals(session);
  auto displays = PortalDisplays::create(session);
  // Taken after the first grant, so the wait below needs the further grant that create() causes.
  const size_t from = states.size();
  auto display = virtuals.create("Zyno", {{1920, 1080, 60}});
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(waitFor(PortalPhase::granted, from)) << why();
  auto sources = backend->calls("SelectSources");
  ASSERT_EQ(sources.size(), 2u);
  // Types 5 is monitors plus the virtual source, 1 | 4. This is the second request; the first,
  // made by grant(), had no virtual display to ask for.
  EXPECT_EQ(sources[1].options, "cursor_mode=4,multiple=true,types=5");
  EXPECT_TRUE(display->exists());
  const auto ids = displays->activeDisplayIDs();
  EXPECT_NE(std::find(ids.begin(), ids.end(), display->id()), ids.end());
  EXPECT_EQ(displays->name(display->id()), "Virtual display");

  const size_t before = states.size();
  // The returned object stands for the wish to have a virtual display. Destroying it makes the
  // session ask a third time, now for monitors alone.
  display.reset();
  ASSERT_TRUE(waitFor(PortalPhase::granted, before)) << why();
  sources = backend->calls("SelectSources");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[2].options, "cursor_mode=4,multiple=true,types=1");
}

}  // namespace
}  // namespace zyno
