// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostController.h"

#include <algorithm>
#include <utility>

#include "base/Log.h"
#include "base/ThreadCheck.h"
#include "base/WeakCallback.h"
#include "host/HostSession.h"
#include "platform/Crypto.h"
#include "platform/NetAddress.h"
#include "protocol/PairingKey.h"
#include "system/Keychain.h"
#include "transport/ZynoSecurity.h"

namespace zyno {

namespace {

constexpr const char* kHostIDKey = "hostID";
constexpr const char* kKeepAvailableKey = "keepAvailable";
constexpr const char* kVirtualDisplayKey = "virtualDisplay";
constexpr const char* kPairingKeyAccount = "pairingKey";

// Off the main thread: the keyring may take seconds to answer.
std::optional<bool> saveKey(SecretStore& secrets, const std::string& key) {
  if (!Keychain::write(secrets, kPairingKeyAccount, key)) return std::nullopt;
  return secrets.settle(kPairingKeyAccount);
}

}  // namespace

std::shared_ptr<HostController> HostController::create(HostPlatform platform) {
  ZYNO_DCHECK_ON(platform.mainQueue);
  std::shared_ptr<HostController> controller(new HostController(std::move(platform)));
  controller->startUp();
  return controller;
}

HostController::HostController(HostPlatform platform) : platform_(std::move(platform)) {}

HostController::~HostController() {
  if (lidAssertion_ != 0) platform_.power.release(lidAssertion_);
}

void HostController::startUp() {
  // Before anything reads the displays: a run that did not stop cleanly may
  // have left its virtual display behind.
  zynoDisplay_ = ZynoDisplay::create(platform_.virtualDisplays);
  zynoDisplay_->removeLeftovers();

  // What the views show before the first poll.
  status_ = Status::starting();
  screenAccess_ = platform_.privacy.canCapture();
  accessibilityAccess_ = platform_.privacy.canPostEvents();
  launchAtLogin_ = platform_.loginItem.enabled();
  keepAvailable_ = platform_.defaults.boolean(kKeepAvailableKey).value_or(true);
  screenLocked_ = ScreenLock::isLocked(platform_.sessionLock);
  directSharingOffered_ = platform_.privacy.offersDirectSharing();
  directSharing_ = directSharingOffered_ && platform_.privacy.directSharing();

  // Owned parts, idle until asked; the flags are published once all is up.
  power_ = KeepAwake::create(platform_.power);
  flags_ = std::make_shared<Guarded<HostFlags>>(HostFlags{false, std::nullopt, false});

  // Devices know the host by its id: made on the first run, kept for good.
  if (auto saved = platform_.defaults.string(kHostIDKey); saved && !saved->empty()) {
    hostID_ = *saved;
  } else {
    hostID_ = crypto::randomUUID();
    try {
      platform_.defaults.setString(kHostIDKey, hostID_);
    } catch (const Error&) {
      // The store keeps the value for this run; the next start tries again.
    }
  }

  // Before the listener, whose TLS key is derived from it; the listener
  // starts when the keyring answers, and not before it gives a key.
  keychain_ = SerialTasks::create(platform_.tasks, platform_.mainQueue, keyringAnswerDeadline);
  askForKey();

  addresses_ = NetworkInfo::addresses(platform_.interfaces);

  // Permissions, addresses and the live statistics change without telling us.
  std::weak_ptr<HostController> weak = weak_from_this();
  pollTimer_.start(*platform_.mainQueue, pollInterval, weakCall(weak, &HostController::poll));

  power_->setAvailable(keepAvailable_);
  updateLid();

  // The virtual display, when it was on at the end of the last run. A
  // platform that cannot tell yet whether one can be made (a portal before
  // its first answer) would refuse it, and the refusal would save it off for
  // good: it is made once the platform can tell.
  if (platform_.defaults.boolean(kVirtualDisplayKey).value_or(false)) {
    if (platform_.virtualDisplays.ready()) {
      setVirtualDisplay(true);
    } else {
      virtualDisplayRestore_ = platform_.virtualDisplays.observeReady(
          *platform_.mainQueue, weakCall(weak, &HostController::setVirtualDisplay, true));
    }
  }

  // After the virtual display: the layout it starts from already holds it, so
  // adding it is not taken for a change.
  watchDisplays();

  lockObservers_ =
      ScreenLock::observe(platform_.sessionLock, weakCall(weak, &HostController::onLockChange));
  sharingStops_ = platform_.privacy.observeStops(*platform_.mainQueue,
                                                 weakCall(weak, &HostController::sharingStopped));

  // Last: the flags name the virtual display started above.
  publishFlags();
}

void HostController::askForKey() {
  SecretStore& secrets = platform_.secrets;
  keychain_->run<KeyAnswer>(
      [&secrets]() -> KeyAnswer {
        Keychain::Reading reading = Keychain::readItem(secrets, kPairingKeyAccount);
        if (reading.status == Keychain::ReadStatus::found) {
          std::string normalized = PairingKey::normalize(reading.value);
          if (normalized.size() == PairingKey::kLength) {
            // It may be the copy a locked keyring could not take last time.
            return {PairingKey::format(normalized), secrets.settle(kPairingKeyAccount)};
          }
        }
        // A store that cannot be read now (a locked keyring, or one that does
        // not answer) may still hold the key the devices were paired with: a
        // new key would replace the one the person was shown.
        if (reading.status == Keychain::ReadStatus::unreadable) return {};
        std::string key = PairingKey::generate();
        // A failed save is not reported; the key then serves this run only.
        return {key, saveKey(secrets, key).value_or(false)};
      },
      KeyAnswer{}, weakCall(weak_from_this(), &HostController::keyAnswered, keyGeneration_));
}

void HostController::keyAnswered(uint64_t generation, const KeyAnswer& answer) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (generation != keyGeneration_) return;
  const bool first = std::exchange(pairingKeyPending_, false);
  if (!answer.key) {
    if (first) {
      log("Zyno: the keyring is locked, so the saved pairing key is used once it is unlocked");
      assign(pairingKeyLocked_, true, Property::pairingKeyLocked);
    }
    askKeyringAgain();
    return;
  }
  pairingKey_ = *answer.key;
  const bool waited = std::exchange(pairingKeyLocked_, false);
  if (waited) ++keyGeneration_;
  keptAside(answer.aside);
  // First: what the views show with the key (the link) names its port.
  startListener();
  if (waited) notify(Property::pairingKeyLocked);
  notify(Property::pairingKey);
}

void HostController::askKeyringAgain() {
  if (keyringRetry_.running()) return;
  keyringRetry_.start(*platform_.mainQueue, keyringRetryInterval,
                      weakCall(weak_from_this(), &HostController::retryPairingKey));
}

void HostController::retryPairingKey() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  // A keyring still busy with the last question is not asked another.
  if (keychain_->unanswered() > 0) return;
  if (!pairingKeyLocked_) {
    settlePairingKey();
    return;
  }
  keyringRetry_.cancel();
  askForKey();
}

void HostController::settlePairingKey() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  SecretStore& secrets = platform_.secrets;
  keychain_->run<std::optional<bool>>(
      [&secrets]() -> std::optional<bool> { return secrets.settle(kPairingKeyAccount); },
      std::nullopt, weakCall(weak_from_this(), [](HostController& self, std::optional<bool> aside) {
        // No answer: asked again, as while the key is kept aside.
        if (!aside) {
          self.askKeyringAgain();
        } else {
          self.keptAside(*aside);
        }
      }));
}

void HostController::keptAside(bool aside) {
  if (aside) {
    askKeyringAgain();
  } else if (!pairingKeyLocked_) {
    keyringRetry_.cancel();
  }
  if (aside == pairingKeyAside_) return;
  if (aside) {
    log("Zyno: the keyring is locked, so the pairing key is kept in a file until it is "
        "unlocked");
  }
  assign(pairingKeyAside_, aside, Property::pairingKeyAside);
}

HostController::ObserverToken HostController::observe(Observer observer) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return observers_.add(std::move(observer));
}

void HostController::notify(Property property) { observers_.notify(property); }

template <typename T>
void HostController::assign(T& field, T value, Property property) {
  field = std::move(value);
  notify(property);
}

const HostController::Status& HostController::status() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return status_;
}

const std::string& HostController::pairingKey() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return pairingKey_;
}

const std::vector<NetworkInfo::Address>& HostController::addresses() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return addresses_;
}

bool HostController::screenAccess() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return screenAccess_;
}

bool HostController::accessibilityAccess() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return accessibilityAccess_;
}

const std::string& HostController::liveStats() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return liveStats_;
}

bool HostController::launchAtLogin() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return launchAtLogin_;
}

bool HostController::keepAvailable() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return keepAvailable_;
}

bool HostController::virtualDisplayOn() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return virtualDisplayOn_;
}

HostController::Lid HostController::lid() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return lid_;
}

bool HostController::screenLocked() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return screenLocked_;
}

bool HostController::pairingKeyKept() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return pairingKeyKept_;
}

bool HostController::pairingKeyAside() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return pairingKeyAside_;
}

bool HostController::pairingKeyLocked() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return pairingKeyLocked_;
}

bool HostController::pairingKeyPending() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return pairingKeyPending_;
}

const std::string& HostController::hostID() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return hostID_;
}

HostFlags HostController::flags() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return flags_->copy();
}

std::shared_ptr<HostSession> HostController::activeSession() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return session_;
}

size_t HostController::pendingCount() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return pending_.size();
}

void HostController::setKeepAvailable(bool on) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  assign(keepAvailable_, on, Property::keepAvailable);
  try {
    platform_.defaults.setBoolean(kKeepAvailableKey, keepAvailable_);
  } catch (const Error&) {
    // Kept for this run by the store; the switch still takes effect now.
  }
  power_->setAvailable(keepAvailable_);
  publishFlags();
}

void HostController::setLaunchAtLogin(bool on) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  assign(launchAtLogin_, on, Property::launchAtLogin);
  try {
    if (on) {
      platform_.loginItem.registerItem();
    } else {
      platform_.loginItem.unregisterItem();
    }
  } catch (const Error& error) {
    log("Zyno: launch at login failed: " + error.description);
  }
}

bool HostController::directSharingOffered() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return directSharingOffered_;
}

bool HostController::directSharing() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  return directSharing_;
}

void HostController::setDirectSharing(bool on) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (!directSharingOffered_) return;
  platform_.privacy.setDirectSharing(on);
  assign(directSharing_, on, Property::directSharing);
  refreshAccess();
}

void HostController::sharingStopped() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  refreshAccess();
  if (session_) session_->send(msg::Notice{platform_.privacy.captureHelp().notice});
}

void HostController::refreshAccess() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  assign(screenAccess_, platform_.privacy.canCapture(), Property::screenAccess);
  assign(accessibilityAccess_, platform_.privacy.canPostEvents(), Property::accessibilityAccess);
}

void HostController::poll() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  refreshAccess();
  auto current = NetworkInfo::addresses(platform_.interfaces);
  if (current != addresses_) assign(addresses_, std::move(current), Property::addresses);
  assign(liveStats_, session_ ? session_->statsLine() : std::string(), Property::liveStats);
  // Nothing tells us when the power cord goes.
  updateLid();
}

void HostController::publishFlags() {
  HostFlags next{virtualDisplayOn_, zynoDisplay_->displayID(), keepAvailable_};
  flags_->set(next);
}

void HostController::updateLid() {
  // The battery is asked about only while the lid matters.
  const bool battery = virtualDisplayOn_ && platform_.power.onBattery();
  if (!virtualDisplayOn_ || battery) {
    if (lidAssertion_ != 0) platform_.power.release(lidAssertion_);
    lidAssertion_ = 0;
    lidRefused_ = false;
  } else if (lidAssertion_ == 0 && !lidRefused_) {
    lidAssertion_ = platform_.power.create(PowerManager::Kind::preventLidSleep, lidReason);
    lidRefused_ = lidAssertion_ == 0;
  }
  Lid now = Lid::keptAwake;
  if (platform_.power.lidHandler() == PowerManager::LidHandler::plasma) {
    now = Lid::plasma;
  } else if (!virtualDisplayOn_) {
    now = Lid::off;
  } else if (battery) {
    now = Lid::onBattery;
  } else if (lidRefused_) {
    now = Lid::refused;
  }
  // Assigned only when it moves, as the poll gets here every second.
  if (now != lid_) assign(lid_, now, Property::lid);
}

void HostController::setVirtualDisplay(bool on) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  // Whoever moves the switch first (the user, a client, the restore itself)
  // decides; a restore still waiting is not done after that.
  virtualDisplayRestore_.reset();
  bool ok = false;
  if (on) {
    ok = zynoDisplay_->start();
  } else {
    zynoDisplay_->remove();
  }
  assign(virtualDisplayOn_, ok, Property::virtualDisplayOn);
  // A failed start saves false too: the next run does not try again.
  saveVirtualDisplay();
  updateLid();
  publishFlags();
  std::optional<DisplayID> display = virtualDisplayOn_ ? zynoDisplay_->displayID() : std::nullopt;
  if (display) {
    // The new display's own change notifications come and settle first; the
    // session then active (not necessarily today's) is shown it.
    platform_.mainQueue->postAfter(
        virtualDisplaySettleDelay,
        weakCall(weak_from_this(), &HostController::showOnActiveSession, *display));
  } else if (session_) {
    session_->show(std::nullopt);
  }
}

void HostController::saveVirtualDisplay() {
  try {
    platform_.defaults.setBoolean(kVirtualDisplayKey, virtualDisplayOn_);
  } catch (const Error&) {
    // Kept for this run by the store; the switch still takes effect now.
  }
}

void HostController::followVirtualDisplay() {
  // Another program (or a RandR change) may remove the display under us; a
  // switch left on would show a display that is not there, and the next
  // run would make one the user no longer has. The debounced restart that
  // the same change brings moves the session off it.
  if (!virtualDisplayOn_ || zynoDisplay_->displayID()) return;
  log("Zyno: the virtual display was removed by something else; its switch is off");
  assign(virtualDisplayOn_, false, Property::virtualDisplayOn);
  saveVirtualDisplay();
  updateLid();
  publishFlags();
}

void HostController::showOnActiveSession(DisplayID display) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (session_) session_->show(display);
}

void HostController::watchDisplays() {
  displayLayout_ = readDisplayLayout();
  displayWatch_ = platform_.displays.observeChanges(
      *platform_.mainQueue, weakCall(weak_from_this(), &HostController::displaysNotified));
  // A wake counts even when nothing seems changed: the displays may have
  // come back in another state than they went to sleep in.
  wakeObserver_ =
      platform_.wakeSignals.observe(weakCall(weak_from_this(), &HostController::displaysDidChange));
}

HostController::DisplayLayout HostController::readDisplayLayout() {
  DisplayLayout layout;
  for (DisplayID id : platform_.displays.activeDisplayIDs()) {
    layout.displays.push_back(
        {id, platform_.displays.bounds(id), platform_.displays.modePixelSize(id)});
  }
  layout.main = platform_.displays.mainDisplayID();
  return layout;
}

void HostController::displaysNotified() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  // Before the comparison: whether the display still exists is its own
  // question, whatever the layout says.
  followVirtualDisplay();
  // The X server also notifies requests that leave everything as it was
  // (a monitor set again where it is, a screen "resized" to its size); like
  // an announced reconfiguration that never completes, they count for nothing.
  DisplayLayout now = readDisplayLayout();
  if (now == displayLayout_) return;
  displayLayout_ = std::move(now);
  displaysDidChange();
}

void HostController::displaysDidChange() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  displayDebounce_.cancel();
  displayDebounce_ = platform_.mainQueue->postAfter(
      displayChangeDebounce, weakCall(weak_from_this(), [](HostController& self) {
        // First, so that the flags stop naming a virtual display someone else
        // removed (a wake-up checks it only here).
        self.followVirtualDisplay();
        self.publishFlags();
        if (self.session_) self.session_->displaysChanged();
      }));
}

void HostController::onLockChange(bool locked) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  assign(screenLocked_, locked, Property::screenLocked);
  if (session_) session_->send(msg::ScreenLocked{locked});
}

std::string HostController::computerName() const {
  std::string name = platform_.systemInfo.computerName();
  return name.empty() ? "Computer" : name;
}

std::optional<uint16_t> HostController::listenerPort() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (!listener_) return std::nullopt;
  return listener_->port();
}

PairingLink HostController::pairingLink() const {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  PairingLink link;
  link.hostID = hostID_;
  link.name = computerName();
  link.key = pairingKey_;
  for (const auto& address : addresses_) link.addresses.push_back(address.ip);
  uint16_t port = listener_ ? listener_->port() : 0;
  link.port = port != 0 ? port : defaultPort;
  return link;
}

void HostController::regeneratePairingKey() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  std::string key = PairingKey::generate();
  SecretStore& secrets = platform_.secrets;
  // A save that answers after the deadline counts as failed; the key the
  // person is shown is then the old one.
  keychain_->run<std::optional<bool>>(
      [&secrets, key] { return saveKey(secrets, key); }, std::nullopt,
      weakCall(weak_from_this(), &HostController::newKeySaved, key));
}

void HostController::newKeySaved(const std::string& key, const std::optional<bool>& aside) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (!aside) {
    log("Zyno: the new pairing key could not be saved; the key stays as it was");
    assign(pairingKeyKept_, true, Property::pairingKeyKept);
    return;
  }
  ++keyGeneration_;
  // A key of the person's choosing ends the wait for the saved one.
  pairingKeyPending_ = false;
  if (pairingKeyLocked_) {
    keyringRetry_.cancel();
    assign(pairingKeyLocked_, false, Property::pairingKeyLocked);
  }
  assign(pairingKeyKept_, false, Property::pairingKeyKept);
  assign(pairingKey_, key, Property::pairingKey);
  keptAside(*aside);
  // Every connection was secured with the old key, whatever it has said so
  // far. Displaced sessions already closing are closed again, which is
  // harmless.
  if (session_) session_->close(std::nullopt);
  for (auto& entry : pending_) entry.second->close(std::nullopt);
  startListener();
}

void HostController::disconnect() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (session_) session_->close(std::nullopt);
}

void HostController::startListener() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (listener_) {
    listener_->cancel();
    listener_.reset();
  }
  NetParameters parameters = ZynoSecurity::parameters(pairingKey_);
  std::shared_ptr<NetListener> listener;
  try {
    listener = platform_.listeners.makeListener(parameters, defaultPort);
  } catch (const Error&) {
    try {
      listener = platform_.listeners.makeListener(parameters, NetListenerFactory::anyPort);
    } catch (const Error&) {
      // The old advertisement would name a port nobody listens on any more.
      platform_.advertiser.withdraw();
      assign(status_, Status::error(noPortMessage), Property::status);
      return;
    }
  }

  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<NetListener> from = listener;
  auto mainQueue = platform_.mainQueue;
  listener->setStateHandler(
      [weak, from, mainQueue](NetListener::State state, const std::optional<Error>& error) {
        mainQueue->post(weakCall(weak, &HostController::listenerStateChanged, from, state, error));
      });
  // A connection the old listener accepted may still be on its way to the
  // main queue when the key changes; it was secured with the old key.
  listener->setNewConnectionHandler(
      [weak, mainQueue, generation = keyGeneration_](std::shared_ptr<NetConnection> connection) {
        mainQueue->post(weakCall(weak, &HostController::accept, std::move(connection), generation));
      });
  listener->start();
  listener_ = listener;

  ServiceRecord record;
  record.name = computerName();
  record.type = serviceType;
  record.port = listener->port();
  record.txt = {{"id", hostID_}, {"v", "1"}};
  platform_.advertiser.publish(record);
}

void HostController::listenerStateChanged(const std::weak_ptr<NetListener>& from,
                                          NetListener::State state,
                                          const std::optional<Error>& error) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  // Reports of a listener already replaced (they may still be queued) say
  // nothing about the current one.
  auto reporting = from.lock();
  if (!reporting || reporting != listener_) return;
  switch (state) {
    case NetListener::State::ready:
      if (status_.kind != Status::Kind::connected) {
        assign(status_, Status::ready(), Property::status);
      }
      break;
    case NetListener::State::failed: {
      assign(status_, Status::error(error ? error->description : "The listener failed"),
             Property::status);
      auto self = shared_from_this();
      platform_.mainQueue->postAfter(listenerRetryDelay, [self] { self->startListener(); });
      break;
    }
    case NetListener::State::setup:
    case NetListener::State::cancelled: break;
  }
}

void HostController::accept(std::shared_ptr<NetConnection> connection, uint64_t keyGeneration) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (keyGeneration != keyGeneration_) {
    connection->cancel();
    return;
  }
  std::erase_if(handshakes_, [](const Handshake& handshake) {
    auto session = handshake.session.lock();
    return !session || session->secured();
  });
  // An address of unknown form (or none) has only the overall bound.
  std::string group = net::addressGroup(connection->remoteEndpoint());
  auto evict = [this](std::deque<Handshake>::iterator it) {
    if (auto session = it->session.lock()) session->abandon();
    handshakes_.erase(it);
  };
  auto sameGroup = [&group](const Handshake& h) { return h.group == group; };
  if (!group.empty() && static_cast<size_t>(std::count_if(handshakes_.begin(), handshakes_.end(),
                                                          sameGroup)) >= maxHandshakesPerAddress) {
    evict(std::find_if(handshakes_.begin(), handshakes_.end(), sameGroup));
  } else if (handshakes_.size() >= maxHandshakes) {
    evict(handshakes_.begin());
  }
  auto session = HostSession::create(std::move(connection), computerName(), hostID_, flags_,
                                     platform_, sendBudget_);
  HostSession* key = session.get();
  pending_[key] = session;
  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<HostSession> weakSession = session;
  auto mainQueue = platform_.mainQueue;
  session->onVirtualDisplay = [weak, mainQueue](bool on) {
    mainQueue->post(weakCall(weak, &HostController::setVirtualDisplay, on));
  };
  session->onHello = [weak, weakSession, key, mainQueue,
                      generation = keyGeneration](const std::string& device) {
    mainQueue->post(weakCall(weak, &HostController::admit, key, weakSession, generation, device));
  };
  session->onClose = [weak, weakSession, key, mainQueue] {
    mainQueue->post(weakCall(weak, &HostController::sessionEnded, key, weakSession));
  };
  handshakes_.push_back({session, std::move(group)});
  session->start();
}

void HostController::admit(HostSession* key, const std::weak_ptr<HostSession>& weak,
                           uint64_t keyGeneration, const std::string& device) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  auto session = weak.lock();
  // A session of an older key is already closing.
  if (!session || keyGeneration != keyGeneration_) return;
  pending_.erase(key);
  if (session_ && session_ != session) {
    session_->close(std::string(takeOverNotice));
    // The displaced session must live until its teardown has run (its capture
    // stops, held buttons are released, its timers end); its end step takes
    // it out of `pending` again.
    pending_[session_.get()] = session_;
  }
  session_ = session;
  assign(status_, Status::connected(device), Property::status);
  power_->setViewing(true);
  platform_.privacy.setViewing(true);
}

void HostController::sessionEnded(HostSession* key, const std::weak_ptr<HostSession>& weak) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  // Holds the session until this step is done, whatever the map held.
  auto session = weak.lock();
  pending_.erase(key);
  if (!session_ || (session && session_ == session)) {
    session_.reset();
    power_->setViewing(false);
    platform_.privacy.setViewing(false);
    assign(status_, Status::ready(), Property::status);
    assign(liveStats_, std::string(), Property::liveStats);
  }
}

}  // namespace zyno
