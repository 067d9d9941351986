// SPDX-License-Identifier: GPL-3.0-or-later
// One host per session where there is no session bus: the lock and socket in
// the runtime folder. A later start hands over to a first that answers, names
// one that does not rather than run beside it, tells nothing to a listener of
// another user, and uses no folder others may write in.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLockFile>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <utility>

#include "platform/linux/qt/QtLocalService.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/TestSupport.h"
#include "ui/SingleInstance.h"

namespace zyno {
namespace {

using test::ForeignListener;
using test::TempDir;

class SingleInstanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "single_instance_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
  void SetUp() override {
    // Only the runtime folder: no bus to find, none to launch.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  std::filesystem::path path(const char* suffix) const {
    return runtime.path() / (std::string(SingleInstance::kServiceName) + suffix);
  }

  TempDir runtime;
};

TEST_F(SingleInstanceTest, ASecondStartBringsUpTheFirstsPanel) {
  // The first answers from an event loop of its own, as from another process.
  std::atomic<bool> shown = false;
  std::promise<std::pair<SingleInstance::Claim, QEventLoop*>> started;
  std::unique_ptr<QThread> first(QThread::create([&] {
    SingleInstance instance(&QtLocalService::create);
    instance.setOnShow([&] { shown = true; });
    QEventLoop loop;
    started.set_value({instance.claim(), &loop});
    loop.exec();
  }));
  first->start();
  auto [claim, loop] = started.get_future().get();
  EXPECT_EQ(claim, SingleInstance::Claim::first);

  SingleInstance second(&QtLocalService::create);
  EXPECT_EQ(second.claim(), SingleInstance::Claim::handedOver);
  EXPECT_EQ(second.via(), "socket");
  QDeadlineTimer deadline(5000);
  while (!shown && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(shown);
  QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
  first->wait();
}

// No bus is named, but there is an X display: libdbus would launch a bus for
// it just for this call, which would outlive the host and which a start
// without the display would not find. The claim is made in the runtime folder.
TEST_F(SingleInstanceTest, LaunchesNoBusForTheDisplay) {
  auto display = PrivateXServer::start({1280, 720});
  ::setenv("DISPLAY", display->display().c_str(), 1);
  SingleInstance instance(&QtLocalService::create);
  EXPECT_EQ(instance.claim(), SingleInstance::Claim::first);
  EXPECT_EQ(instance.via(), "socket");
  ::unsetenv("DISPLAY");
}

TEST_F(SingleInstanceTest, AFirstThatDoesNotAnswerIsNamedAndNotJoined) {
  // This process holds the lock and serves no socket: a host that hangs.
  QLockFile held(QString::fromStdString(path(".lock").string()));
  ASSERT_TRUE(held.tryLock(0));

  SingleInstance later(&QtLocalService::create);
  EXPECT_EQ(later.claim(), SingleInstance::Claim::unanswered);
  EXPECT_EQ(later.ownerPid(), ::getpid());
}

// A listener at the socket that is not this user's host: one of another user
// (were "show" written to it, it would count as handed over to), or a host
// that takes the connection and never says it brought its panel up.
struct Listener {
  const char* name;
  uid_t uid;
};

class SingleInstanceListenerTest : public SingleInstanceTest,
                                   public ::testing::WithParamInterface<Listener> {};

TEST_P(SingleInstanceListenerTest, IsNotHandedOverTo) {
  QLockFile held(QString::fromStdString(path(".lock").string()));
  ASSERT_TRUE(held.tryLock(0));
  ForeignListener listener(path(".socket"), GetParam().uid, "");

  SingleInstance later(&QtLocalService::create);
  EXPECT_EQ(later.claim(), SingleInstance::Claim::unanswered);
  EXPECT_EQ(later.ownerPid(), ::getpid());
}

INSTANTIATE_TEST_SUITE_P(Listeners, SingleInstanceListenerTest,
                         ::testing::Values(Listener{"OfAnotherUser", ForeignListener::kNobody},
                                           Listener{"ThatNeverAnswers", ::geteuid()}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Folder {
  const char* name;
  mode_t mode;
  uid_t owner;
};

class SingleInstanceFolderTest : public SingleInstanceTest,
                                 public ::testing::WithParamInterface<Folder> {};

TEST_P(SingleInstanceFolderTest, AFolderNotThisUsersAloneIsLeftAlone) {
  ASSERT_EQ(::chmod(runtime.path().c_str(), GetParam().mode), 0);
  ASSERT_EQ(::chown(runtime.path().c_str(), GetParam().owner, ::getegid()), 0);
  SingleInstance instance(&QtLocalService::create);
  EXPECT_EQ(instance.claim(), SingleInstance::Claim::alone);
  EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
}

INSTANTIATE_TEST_SUITE_P(Folders, SingleInstanceFolderTest,
                         ::testing::Values(Folder{"OpenToOthers", 0777, ::geteuid()},
                                           Folder{"OpenToTheGroup", 0770, ::geteuid()},
                                           Folder{"OfAnotherUser", 0700, ForeignListener::kNobody}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyno
