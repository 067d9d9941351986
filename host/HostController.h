// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's one central object: the state the user interface shows, the
// persisted settings and identity, the pairing key, the listener and the
// client sessions (one active, any number pending), the power assertions and
// the flags shared with sessions.
//
// Threads: everything here is called on the platform's main queue (debug
// builds check it), and every observer is called there. Listener and session
// callbacks arrive on the network queue and move to the main queue before they
// touch anything.
//
// Lifetime: made once by create() and kept for the whole run. The platform
// bundle's objects outlive it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/RepeatingTimer.h"
#include "base/SerialTasks.h"
#include "host/HostFlags.h"
#include "host/HostPlatform.h"
#include "input/ScreenLock.h"
#include "media/ZynoDisplay.h"
#include "protocol/PairingLink.h"
#include "system/KeepAwake.h"
#include "system/NetworkInfo.h"
#include "transport/SendBudget.h"

namespace zyno {

class HostSession;

class HostController : public std::enable_shared_from_this<HostController> {
 public:
  struct Status {
    enum class Kind { connected, error, starting, ready };
    Kind kind = Kind::starting;
    // The device name for connected, the message for error; empty otherwise.
    std::string text;

    static Status connected(std::string device) { return {Kind::connected, std::move(device)}; }
    static Status error(std::string message) { return {Kind::error, std::move(message)}; }
    static Status starting() { return {Kind::starting, {}}; }
    static Status ready() { return {Kind::ready, {}}; }
    bool operator==(const Status&) const = default;
  };

  // The published properties, in declaration order.
  enum class Property {
    status,
    pairingKey,
    addresses,
    screenAccess,
    accessibilityAccess,
    liveStats,
    launchAtLogin,
    keepAvailable,
    virtualDisplayOn,
    lid,
    screenLocked,
    // A new key could not be saved, so pairingKey kept the old one and no
    // connection was ended; assigned again by every key change.
    pairingKeyKept,
    // The keyring could not take the key (locked, or no keyring yet), so it
    // waits in a file until it can; false once the keyring holds it.
    pairingKeyAside,
    // The keyring holds the key but cannot give it now (locked, or not
    // answering): pairingKey is empty and nothing listens until it can.
    pairingKeyLocked,
    // Sharing without an answer at the computer each time (GNOME's direct
    // session), where the desktop offers it.
    directSharing,
  };
  // What closing a laptop's lid does, for the virtual display's promise to
  // keep a laptop working with its lid closed.
  enum class Lid {
    // The virtual display is off, and the host holds nothing for the lid.
    off,
    // The host holds the system's lid switch: closing the lid keeps the
    // computer working.
    keptAwake,
    // On battery the host lets go, and closing the lid sleeps as usual.
    onBattery,
    // The system refused the host the lid switch (it grants it to local
    // sessions only), and closing the lid sleeps as usual.
    refused,
    // KDE Plasma decides by its own setting, whatever the host holds; with
    // the virtual display on or off.
    plasma,
  };
  // The reason the system records with the lid assertion.
  static constexpr const char* lidReason =
      "Zyno Vivador Display keeps this laptop working with its lid closed";

  // Called after every assignment of a published property, changed or not.
  using Observer = std::function<void(Property)>;
  // Keeps an observer registered; dropping it unregisters it.
  using ObserverToken = zyno::ObserverToken;

  static constexpr uint16_t defaultPort = 47800;
  static constexpr const char* serviceType = "_zyno._tcp";
  static constexpr const char* noPortMessage = "Couldn't open a network port";
  static constexpr const char* takeOverNotice = "Another device took control";
  static constexpr Duration pollInterval = std::chrono::seconds(1);
  static constexpr Duration listenerRetryDelay = std::chrono::seconds(2);
  // While the key waits outside the keyring, or the keyring cannot give the
  // saved key, how often the keyring is asked again.
  static constexpr Duration keyringRetryInterval = std::chrono::seconds(5);
  // The longest the host waits for one answer of the keyring (which is
  // asked off the main thread); no answer counts as a locked keyring.
  static constexpr Duration keyringAnswerDeadline = std::chrono::seconds(30);
  // From the last display change or wake-up to the session's displaysChanged().
  static constexpr Duration displayChangeDebounce = std::chrono::milliseconds(500);
  // From switching the virtual display on to showing it on the active session.
  static constexpr Duration virtualDisplaySettleDelay = std::chrono::milliseconds(1200);
  // Connections accepted whose handshake has not finished, at most; the
  // oldest goes for a new one. A paired device finishes within a few round
  // trips, so only connections that stall (or never meant to finish) are
  // ever evicted, and a flood of them cannot exhaust the host.
  static constexpr size_t maxHandshakes = 256;
  // Of those, at most this many from one address (one /64 for IPv6, where
  // one device holds a whole prefix); a new one from an address at its share
  // evicts that address's oldest, so one flooding address cannot take the
  // slots paired devices need.
  static constexpr size_t maxHandshakesPerAddress = 32;
  // Bytes queued for sending on all connections together (256 MiB: four
  // connections at their own cap); past it the connection holding the most
  // is closed.
  static constexpr int64_t maxQueuedBytesTotal = 268'435'456;

  // Runs the start-up sequence: settings, identity, addresses, poll timer,
  // keep-awake, screen-lock observer, flags. The pairing key is asked of the
  // keyring off the main thread; the listener starts once it answers.
  static std::shared_ptr<HostController> create(HostPlatform platform);
  ~HostController();
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  ObserverToken observe(Observer observer);

  // Published properties.
  const Status& status() const;
  const std::string& pairingKey() const;
  const std::vector<NetworkInfo::Address>& addresses() const;
  bool screenAccess() const;
  bool accessibilityAccess() const;
  const std::string& liveStats() const;
  bool launchAtLogin() const;
  bool keepAvailable() const;
  bool virtualDisplayOn() const;
  Lid lid() const;
  bool screenLocked() const;
  // True from a new key that could not be saved until a new key is saved.
  bool pairingKeyKept() const;
  // True while the key is saved outside the keyring, waiting to move in.
  bool pairingKeyAside() const;
  // True while the saved key cannot be read; pairingKey is empty meanwhile.
  bool pairingKeyLocked() const;
  // True from the start until the keyring's first answer, which assigns
  // pairingKey or pairingKeyLocked; pairingKey is empty meanwhile.
  bool pairingKeyPending() const;
  // Whether the desktop offers sharing without asking (fixed for the run),
  // and the person's switch.
  bool directSharingOffered() const;
  bool directSharing() const;

  // The user's switches: each assignment saves, applies and publishes.
  void setKeepAvailable(bool on);
  // Registers or unregisters the login item; a failure is logged and the
  // switch keeps the value the user set.
  void setLaunchAtLogin(bool on);
  // The person's switch for sharing without asking at the computer each
  // time; saved by the platform, and only where it is offered. Only the
  // panel and the welcome window call it, never a device's message.
  void setDirectSharing(bool on);
  // Reads both permission checks again (the application shell does this
  // when it comes to the front).
  void refreshAccess();
  // The virtual-display switch (the tray's switch, the client's message):
  // makes or removes the virtual display, publishes and saves the result (off
  // when the display cannot be made), holds the lid assertion while it is on
  // and the computer is on mains power, and moves the active session to it
  // once it has settled, or at once back to the automatic choice. A display
  // removed by something else turns the switch off and saves it off, as a
  // failed start does, once its displays' change arrives.
  void setVirtualDisplay(bool on);

  // The link behind the pairing QR code, with the listener's port (47800
  // while no listener reports one).
  PairingLink pairingLink() const;
  // A new key, saved and published; every connection made with the old key
  // (the active client, command-only clients, clients yet to say hello) is
  // ended with no notice and a new listener takes the new key. A key that
  // cannot be saved changes nothing: the old key stays (a later start would
  // load it, letting in the devices the user meant to shut out), one line is
  // logged and pairingKeyKept becomes true. The keyring is asked off the main
  // thread: all this happens once it answers.
  void regeneratePairingKey();
  // Ends the active session with no notice to its client.
  void disconnect();
  // (Re)creates the listener on 47800, else any port, and advertises it.
  void startListener();

  const std::string& hostID() const;
  HostFlags flags() const;
  // The active session, if any, and the sessions accepted but not active
  // (command-only clients, clients yet to say hello, displaced sessions whose
  // teardown has not run yet).
  std::shared_ptr<HostSession> activeSession() const;
  size_t pendingCount() const;
  // The port of the current listener, if there is one.
  std::optional<uint16_t> listenerPort() const;

 private:
  explicit HostController(HostPlatform platform);
  void startUp();

  void poll();
  void publishFlags();
  void saveVirtualDisplay();
  void followVirtualDisplay();
  // Holds or releases the lid assertion for the virtual display and the
  // battery as they are now; publishes lid when it moves.
  void updateLid();
  void watchDisplays();
  void displaysNotified();
  void displaysDidChange();
  void showOnActiveSession(DisplayID display);
  void onLockChange(bool locked);
  // What the keyring said of the pairing key; made off the main thread.
  struct KeyAnswer {
    // Formatted; nothing while the keyring cannot give the saved key (or
    // did not answer in time).
    std::optional<std::string> key;
    // Kept aside in a file until the keyring can take it.
    bool aside = false;
  };
  // Asks the keyring for the saved key, or a new saved one.
  void askForKey();
  // `generation` is keyGeneration_ when asked: a key saved since then is
  // the key, whatever the keyring said of the old one.
  void keyAnswered(uint64_t generation, const KeyAnswer& answer);
  void newKeySaved(const std::string& key, const std::optional<bool>& aside);
  // Moves a key kept aside into the keyring if it can take it now; asks
  // again every keyringRetryInterval while it cannot.
  void settlePairingKey();
  void keptAside(bool aside);
  // Every keyringRetryInterval: reads the saved key again while the keyring
  // could not give it (once it does, publishes it and starts the listener),
  // else settles a key kept aside.
  void retryPairingKey();
  void askKeyringAgain();
  void listenerStateChanged(const std::weak_ptr<NetListener>& from, NetListener::State state,
                            const std::optional<Error>& error);
  // `keyGeneration` is the key of the listener that accepted the connection.
  void accept(std::shared_ptr<NetConnection> connection, uint64_t keyGeneration);
  void admit(HostSession* key, const std::weak_ptr<HostSession>& weak, uint64_t keyGeneration,
             const std::string& device);
  void sessionEnded(HostSession* key, const std::weak_ptr<HostSession>& weak);
  // The person stopped the sharing at the computer: the device is told.
  void sharingStopped();
  std::string computerName() const;

  template <typename T>
  void assign(T& field, T value, Property property);
  void notify(Property property);

  HostPlatform platform_;

  // Published.
  Status status_;
  std::string pairingKey_;
  std::vector<NetworkInfo::Address> addresses_;
  bool screenAccess_ = false;
  bool accessibilityAccess_ = false;
  std::string liveStats_;
  bool launchAtLogin_ = false;
  bool keepAvailable_ = true;
  bool virtualDisplayOn_ = false;
  Lid lid_ = Lid::off;
  bool screenLocked_ = false;
  bool pairingKeyKept_ = false;
  bool pairingKeyAside_ = false;
  bool pairingKeyLocked_ = false;
  bool pairingKeyPending_ = true;
  bool directSharingOffered_ = false;
  bool directSharing_ = false;
  ObserverToken sharingStops_;
  RepeatingTimer keyringRetry_;
  // Every keyring call goes through it: one at a time, off the main thread.
  std::shared_ptr<SerialTasks> keychain_;

  std::shared_ptr<KeepAwake> power_;
  PowerManager::Assertion lidAssertion_ = 0;
  // A refusal stands until the lid stops mattering (display off, battery):
  // the system's answer depends on the session, not on the moment.
  bool lidRefused_ = false;
  std::shared_ptr<ZynoDisplay> zynoDisplay_;
  // A saved virtual display waiting for the platform to tell whether it
  // can be made; empty once made, refused or switched by hand.
  ObserverToken virtualDisplayRestore_;
  // What a display notification must change to count: the displays, their
  // bounds and pixel sizes, and which one is main.
  struct DisplayLayout {
    struct Entry {
      DisplayID id = 0;
      std::optional<Rect> bounds;
      std::optional<Size> pixels;
      bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> displays;
    DisplayID main = 0;
    bool operator==(const DisplayLayout&) const = default;
  };
  DisplayLayout readDisplayLayout();
  DisplayLayout displayLayout_;
  ObserverToken displayWatch_;
  WakeSignals::Token wakeObserver_;
  TaskHandle displayDebounce_;
  ScreenLock::ObserverTokens lockObservers_;
  SharedHostFlags flags_;
  std::string hostID_;
  std::shared_ptr<NetListener> listener_;
  // Counts the keys made this run; a session remembers the one it was
  // accepted with, so a hello already on its way when the key changed
  // admits nobody.
  uint64_t keyGeneration_ = 0;
  std::shared_ptr<HostSession> session_;
  std::map<HostSession*, std::shared_ptr<HostSession>> pending_;
  // The sessions accepted that may still be in their handshake, oldest
  // first, with the address group each came from.
  struct Handshake {
    std::weak_ptr<HostSession> session;
    std::string group;
  };
  std::deque<Handshake> handshakes_;
  const std::shared_ptr<SendBudget> sendBudget_ = std::make_shared<SendBudget>(maxQueuedBytesTotal);
  RepeatingTimer pollTimer_;

  ObserverList<Property> observers_;
};

}  // namespace zyno
