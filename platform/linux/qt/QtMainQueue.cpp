// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>

#include "base/Error.h"

namespace zyno {

std::shared_ptr<QtMainQueue> QtMainQueue::create(std::string label) {
  return std::shared_ptr<QtMainQueue>(new QtMainQueue(std::move(label)));
}

QtMainQueue::QtMainQueue(std::string label) : label_(std::move(label)) {
  auto* app = QCoreApplication::instance();
  if (!app || app->thread() != QThread::currentThread()) {
    throw Error("QtMainQueue", 1, "the main queue needs the Qt application on its own thread");
  }
  receiver_ = new QObject();
}

QtMainQueue::~QtMainQueue() { shutdown(); }

void QtMainQueue::shutdown() {
  QObject* receiver = nullptr;
  {
    std::lock_guard lock(mutex_);
    receiver = receiver_;
    receiver_ = nullptr;
  }
  // Deleting the receiver also deletes its pending timers and the queued
  // calls addressed to it.
  delete receiver;
}

void QtMainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!receiver_) return;
  QMetaObject::invokeMethod(
      receiver_, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

TaskHandle QtMainQueue::postAfter(Duration delay, std::function<void()> fn) {
  auto task = std::make_shared<DelayedTask>(std::move(fn));
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  if (ms < 0) ms = 0;
  std::lock_guard lock(mutex_);
  if (!receiver_) return TaskHandle(task);
  QObject* receiver = receiver_;
  // The timer is made on the main thread so it belongs to that thread's event
  // loop; as the receiver's child it dies with the queue.
  QMetaObject::invokeMethod(
      receiver,
      [receiver, task, ms] {
        if (task->cancelled()) return;
        auto* timer = new QTimer(receiver);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, task] {
          timer->deleteLater();
          task->run();
        });
        timer->start(static_cast<int>(std::min<long long>(ms, INT32_MAX)));
      },
      Qt::QueuedConnection);
  return TaskHandle(task);
}

bool QtMainQueue::isCurrent() const {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

}  // namespace zyno
