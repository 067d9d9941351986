// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the host core needs from its surroundings: the queues it runs on
// and one implementation of each platform service. app/ fills it with the
// Linux implementations, tests with fakes. Every referenced object must
// outlive the controller and every session (and the tasks they spawn).
//
// Which thread may call each service is said in its own header; the host
// calls the main-thread services only from `mainQueue`.

#include <memory>

#include "base/SerialQueue.h"
#include "base/TaskPool.h"
#include "platform/CursorSource.h"
#include "platform/DefaultsStore.h"
#include "platform/Displays.h"
#include "platform/EventPoster.h"
#include "platform/Interfaces.h"
#include "platform/LoginItem.h"
#include "platform/NetListener.h"
#include "platform/Pasteboard.h"
#include "platform/PowerManager.h"
#include "platform/PrivacyAccess.h"
#include "platform/ScreenCapture.h"
#include "platform/SecretStore.h"
#include "platform/ServiceAdvertiser.h"
#include "platform/SessionLock.h"
#include "platform/SystemInfo.h"
#include "platform/VideoEncoder.h"
#include "platform/VirtualDisplays.h"
#include "platform/WakeSignals.h"

namespace zyno {

struct HostPlatform {
  // The main thread: the controller, the pasteboard, permission checks,
  // power assertions, screen locking, the poll and clipboard timers.
  std::shared_ptr<SerialQueue> mainQueue;
  // "zyno.net": the listener, every connection and every session.
  std::shared_ptr<SerialQueue> netQueue;
  // "zyno.capture": capture output and the hand-over to the encoder, shared
  // by the streamers of all sessions.
  std::shared_ptr<SerialQueue> captureQueue;
  // Stream starts and stops, and the keyring calls (one at a time): they block.
  std::shared_ptr<TaskPool> tasks;

  // System services.
  DefaultsStore& defaults;
  SecretStore& secrets;
  LoginItem& loginItem;
  SystemInfo& systemInfo;
  Interfaces& interfaces;
  PowerManager& power;
  SessionLock& sessionLock;
  PrivacyAccess& privacy;
  Pasteboard& pasteboard;

  // Network.
  NetListenerFactory& listeners;
  ServiceAdvertiser& advertiser;

  // Media and input.
  Displays& displays;
  ScreenCapture& capture;
  VideoEncoderFactory& encoders;
  std::shared_ptr<EventPoster> events;
  std::shared_ptr<CursorSource> cursor;

  // The virtual display, and wake-ups that may have changed the displays
  // (main queue).
  VirtualDisplays& virtualDisplays;
  WakeSignals& wakeSignals;
};

}  // namespace zyno
