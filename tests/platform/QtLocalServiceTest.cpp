// SPDX-License-Identifier: GPL-3.0-or-later
// The local service over real sockets in a runtime folder of the test's own:
// an owner answers a caller of this user in either of its two ways, and a
// caller tells apart no owner, an owner of another user, an owner that never
// answers and a folder others may use.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/qt/QtLocalService.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using test::ForeignListener;
using test::TempDir;
using Kind = LocalService::Reply::Kind;
using std::chrono::milliseconds;

LocalService::Policy policy(std::string acknowledgement) {
  LocalService::Policy policy;
  policy.busName = "com.zynovivador.Test";
  policy.objectPath = "/com/zynovivador/Test";
  policy.interface = "com.zynovivador.Test";
  policy.method = "Ask";
  policy.socketStem = "com.zynovivador.Test";
  policy.request = "ask";
  policy.acknowledgement = std::move(acknowledgement);
  return policy;
}

class QtLocalServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "local_service_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
  void SetUp() override {
    // Only the runtime folder: no bus to find, none to launch.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }

  TempDir runtime;
};

struct Answering {
  const char* name;
  const char* acknowledgement;
  const char* reply;  // what the caller reads
};

class QtLocalServiceAnswerTest : public QtLocalServiceTest,
                                 public ::testing::WithParamInterface<Answering> {};

TEST_P(QtLocalServiceAnswerTest, TheOwnerAnswersACallerOfThisUser) {
  // The owner serves from an event loop of its own, as from another process;
  // its answer runs on the main thread.
  std::atomic<int> answered = 0;
  std::promise<std::pair<LocalService::Own, QEventLoop*>> started;
  std::unique_ptr<QThread> owner(QThread::create([&] {
    QtLocalService service(policy(GetParam().acknowledgement));
    service.setAnswer([&] {
      ++answered;
      return std::string("the text\n");
    });
    QEventLoop loop;
    started.set_value({service.ownSocket(), &loop});
    loop.exec();
  }));
  owner->start();
  auto [own, loop] = started.get_future().get();
  EXPECT_EQ(own, LocalService::Own::owned);

  QtLocalService caller(policy(GetParam().acknowledgement));
  EXPECT_EQ(caller.ownSocket(), LocalService::Own::taken);
  EXPECT_EQ(caller.lockHolderPid(), ::getpid());
  EXPECT_EQ(caller.askOnSocket(milliseconds(1000), milliseconds(5000)),
            (LocalService::Reply{Kind::answered, GetParam().reply}));
  QDeadlineTimer deadline(5000);
  while (answered == 0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(answered, 1);
  QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
  owner->wait();
}

INSTANTIATE_TEST_SUITE_P(Ways, QtLocalServiceAnswerTest,
                         ::testing::Values(Answering{"WithItsText", "", "the text\n"},
                                           Answering{"AtOnceWithTheAcknowledgement", "done\n",
                                                     "done\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands at the socket, and what the caller learns of it.
struct Standing {
  const char* name;
  std::optional<uid_t> listener;  // a listener that runs as this user, none without
  mode_t folderMode;
  Kind kind;
};

class QtLocalServiceCallerTest : public QtLocalServiceTest,
                                 public ::testing::WithParamInterface<Standing> {};

TEST_P(QtLocalServiceCallerTest, LearnsWhoStandsAtTheSocket) {
  QtLocalService caller(policy(""));
  const std::string socket = caller.socketPath();
  ASSERT_EQ(socket, (runtime.path() / "com.zynovivador.Test.socket").string());
  std::unique_ptr<ForeignListener> listener;
  if (GetParam().listener) {
    listener = std::make_unique<ForeignListener>(socket, *GetParam().listener, "");
  }
  ASSERT_EQ(::chmod(runtime.path().c_str(), GetParam().folderMode), 0);
  EXPECT_EQ(caller.askOnSocket(milliseconds(1000), milliseconds(1000)).kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, QtLocalServiceCallerTest,
    ::testing::Values(Standing{"Nobody", std::nullopt, 0700, Kind::noOwner},
                      Standing{"AnotherUser", ForeignListener::kNobody, 0700, Kind::stranger},
                      Standing{"AnOwnerThatSaysNothing", ::geteuid(), 0700, Kind::silent},
                      Standing{"InAFolderOthersMayUse", ::geteuid(), 0777, Kind::unreachable}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyno
