// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TerminalPairing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/fakes/HeldTaskPool.h"
#include "tests/host/HostFixture.h"

namespace zyno::test {
namespace {

// `out` is the stream each TerminalPairing here writes to. The tests empty it with `out.str("")`
// between phases, so a check that some text is absent covers just the phase since the last reset.
struct TerminalPairingTest : HostFixture {
  std::ostringstream out;
};

TEST_F(TerminalPairingTest, AKeyThatCouldNotBeSavedIsReportedAndTheOldKeyStaysShown) {
  startHost();
  // Read before any regeneration, so both phases have a key to compare against: the failed save
  // must still show this one, the successful save must show a different one.
  const std::string old = onMain([&] { return controller->pairingKey(); });
  auto terminal = onMain([&] { return std::make_unique<TerminalPairing>(controller, out); });

  secrets.available = false;
  onMain([&] { controller->regeneratePairingKey(); });
  // The outcome of the save is looked for once the queued work has run, not straight after
  // regeneratePairingKey() returns.
  clock->runUntilIdle();
  const std::string text = out.str();
  EXPECT_NE(text.find("could not be saved"), std::string::npos) << text;
  EXPECT_NE(text.find(old), std::string::npos) << text;
  EXPECT_EQ(text.find("A new pairing key was made"), std::string::npos) << text;

  // Without this reset the failure text of the first attempt would still be in the stream and the
  // last check on "could not be saved" would fail.
  out.str("");
  secrets.available = true;
  onMain([&] { controller->regeneratePairingKey(); });
  clock->runUntilIdle();
  const std::string key = onMain([&] { return controller->pairingKey(); });
  // Makes the "Pairing key: " check below meaningful: reprinting the old key cannot satisfy both.
  EXPECT_NE(key, old);
  EXPECT_NE(out.str().find("A new pairing key was made"), std::string::npos);
  EXPECT_NE(out.str().find("Pairing key: " + key), std::string::npos);
  EXPECT_EQ(out.str().find("could not be saved"), std::string::npos) << out.str();
  // Destroyed through onMain, as it was created, rather than by the unique_ptr at the end of the
  // test body.
  onMain([&] { terminal.reset(); });
}

TEST_F(TerminalPairingTest, AKeyWaitingForALockedKeyringIsSaidUnderTheKeyUntilItMovesIn) {
  // Set before startHost(), so the host meets the closed keyring from its start.
  secrets.closed = true;
  startHost();
  const std::string key = onMain([&] { return controller->pairingKey(); });
  auto terminal = onMain([&] { return std::make_unique<TerminalPairing>(controller, out); });
  onMain([&] { terminal->printPairing(); });
  const std::string unlock = "Unlock the keyring to keep it there.";
  const std::string text = out.str();
  const size_t keyLine = text.find("Pairing key: " + key);
  ASSERT_NE(keyLine, std::string::npos) << text;
  EXPECT_GT(text.find(unlock), keyLine) << text;

  out.str("");
  secrets.closed = false;
  // Opening the keyring prints nothing by itself in this test; moving the test clock on by one
  // retry interval lets the host try again without a real wait.
  clock->advance(HostController::keyringRetryInterval);
  EXPECT_NE(out.str().find("The pairing key is now kept in the keyring."), std::string::npos)
      << out.str();
  // The same key moves into the keyring, so it must not be announced as a new one.
  EXPECT_EQ(out.str().find("A new pairing key was made"), std::string::npos) << out.str();
  out.str("");
  onMain([&] { terminal->printPairing(); });
  EXPECT_EQ(out.str().find(unlock), std::string::npos) << out.str();
  onMain([&] { terminal.reset(); });
}

TEST_F(TerminalPairingTest, ASavedKeyTheKeyringCannotGiveYetIsPrintedOnceItIsUnlocked) {
  // Unlike the test above, a key is already stored and it is reading it that fails, so the host
  // has no key to print and the block goes without a link.
  secrets.items["pairingKey"] = bytesOf("ABCD-EFGH-JKMN-PQRS");
  secrets.failing.insert("pairingKey");
  startHost();
  auto terminal = onMain([&] { return std::make_unique<TerminalPairing>(controller, out); });
  onMain([&] { terminal->printPairing(); });
  EXPECT_NE(out.str().find("locked. Unlock the keyring to use it."), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("Pairing link:"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Starting"), std::string::npos) << out.str();

  out.str("");
  // The stored item is left untouched, so the retry finds the same ABCD-EFGH-JKMN-PQRS that the
  // checks below expect.
  secrets.failing.clear();
  clock->advance(HostController::keyringRetryInterval);
  const std::string text = out.str();
  EXPECT_NE(text.find("The keyring is unlocked, so the saved pairing key is in use."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("A new pairing key was made"), std::string::npos) << text;
  EXPECT_NE(text.find("Pairing key: ABCD-EFGH-JKMN-PQRS"), std::string::npos) << text;
  EXPECT_NE(text.find("Ready for a device"), std::string::npos) << text;
  onMain([&] { terminal.reset(); });
}

TEST_F(TerminalPairingTest, TheBlockFollowsTheKeyringsFirstAnswerWithTheListenersPort) {
  secrets.items["pairingKey"] = bytesOf("ABCD-EFGH-JKMN-PQRS");
  // The preferred port is taken: the block must name the one the host got.
  listeners.refusePort(HostController::defaultPort);
  // Holds the keyring work until finishNext(), which gives the test a stretch of time in which the
  // host runs without an answer.
  auto keyring = std::make_shared<HeldTaskPool>();
  createHost(keyring);
  auto terminal = onMain([&] {
    auto t = std::make_unique<TerminalPairing>(controller, out);
    t->printPairing();
    return t;
  });
  // Compares the whole output, so a key, port or link printed too early fails here as well.
  EXPECT_EQ(out.str(),
            "Zyno Vivador is starting; the pairing key follows once the keyring answers.\n");

  out.str("");
  keyring->finishNext();
  clock->runUntilIdle();
  const std::string text = out.str();
  EXPECT_NE(text.find("Pairing key: ABCD-EFGH-JKMN-PQRS"), std::string::npos) << text;
  const uint16_t port = *onMain([&] { return controller->listenerPort(); });
  // Proves that the refusal took effect; on the default port the "Port: " check could not tell the
  // listener's port from the preferred one.
  ASSERT_NE(port, HostController::defaultPort);
  EXPECT_NE(text.find("Port: " + std::to_string(port) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("A new pairing key was made"), std::string::npos) << text;
  // A first answer that was merely slow is not an unlocking, so the message of the retry path must
  // stay out.
  EXPECT_EQ(text.find("The keyring is unlocked"), std::string::npos) << text;
  EXPECT_NE(text.find("Ready for a device"), std::string::npos) << text;
  onMain([&] { terminal.reset(); });
}

}  // namespace
}  // namespace zyno::test
