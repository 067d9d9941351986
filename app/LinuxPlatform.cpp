// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LinuxPlatform.h"

#include <cstdlib>

#include "app/HostDisplay.h"
#include "base/AsioQueue.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/TaskPool.h"
#include "platform/PosterCursorSource.h"
#include "platform/linux/codec/FfmpegVideoEncoder.h"
#include "platform/linux/dbus/AvahiServiceAdvertiser.h"
#include "platform/linux/dbus/LinuxPowerManager.h"
#include "platform/linux/dbus/LinuxSecretStore.h"
#include "platform/linux/dbus/LinuxSessionLock.h"
#include "platform/linux/dbus/LinuxWakeSignals.h"
#include "platform/linux/files/JsonDefaultsStore.h"
#include "platform/linux/files/LinuxSystemInfo.h"
#include "platform/linux/files/XdgLoginItem.h"
#include "platform/linux/ibus/IBusInputMethod.h"
#include "platform/linux/mutter/DirectPrivacyAccess.h"
#include "platform/linux/mutter/DirectScreenCapture.h"
#include "platform/linux/mutter/DirectSharingSession.h"
#include "platform/linux/mutter/MutterSession.h"
#include "platform/linux/net/AsioNetListener.h"
#include "platform/linux/net/LinuxInterfaces.h"
#include "platform/linux/portal/PortalCursorSource.h"
#include "platform/linux/portal/PortalDisplays.h"
#include "platform/linux/portal/PortalEventPoster.h"
#include "platform/linux/portal/PortalPrivacyAccess.h"
#include "platform/linux/portal/PortalScreenCapture.h"
#include "platform/linux/portal/PortalSession.h"
#include "platform/linux/portal/PortalVirtualDisplays.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/qt/QtPasteboard.h"
#include "platform/linux/wlroots/MutterKeymap.h"
#include "platform/linux/wlroots/WlrDisplays.h"
#include "platform/linux/wlroots/WlrEventPoster.h"
#include "platform/linux/wlroots/WlrPasteboard.h"
#include "platform/linux/wlroots/WlrPrivacyAccess.h"
#include "platform/linux/wlroots/WlrScreenCapture.h"
#include "platform/linux/wlroots/WlrVirtualDisplays.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PrivacyAccess.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "platform/linux/x11/X11VirtualDisplays.h"
#include "platform/linux/x11/XFixesCursorSource.h"
#include "platform/linux/x11/XTestEventPoster.h"

namespace zyno {

namespace {

// The compositor's data-control clipboard; without it Qt's, which reaches the
// Wayland clipboard only through XWayland (the compositor bridges the two).
std::unique_ptr<Pasteboard> waylandPasteboard(const HostDisplay& display) {
  try {
    return WlrPasteboard::create(display.waylandSocket);
  } catch (const Error& e) {
    if (display.name.empty()) {
      log("Zyno: the clipboard is unavailable on this Wayland desktop (" + e.description + ")");
    }
    return std::make_unique<QtPasteboard>();
  }
}

// This portal has no clipboard interface: the compositor's data-control
// protocol where it has one (kwin does, mutter not), else Qt's clipboard,
// which reaches the Wayland one through XWayland where there is one.
std::unique_ptr<Pasteboard> portalPasteboard(const HostDisplay& display) {
  try {
    return WlrPasteboard::create(display.waylandSocket);
  } catch (const Error&) {
  }
  if (display.name.empty()) {
    log("Zyno: the clipboard is unavailable on this Wayland desktop (no XWayland, and the "
        "portal offers no clipboard)");
  }
  return std::make_unique<QtPasteboard>();
}

}  // namespace

struct LinuxPlatform::Services {
  Services(const HostDisplay& display, std::shared_ptr<QtMainQueue> mainQueue,
           std::shared_ptr<AsioQueue> netQueue)
      : defaults(JsonDefaultsStore::createDefault()),
        secrets(LinuxSecretStore::createDefault()),
        loginItem(XdgLoginItem::forThisProgram()),
        power(display.name),
        sessionLock(*mainQueue),
        listeners(std::move(netQueue)),
        advertiser(AvahiServiceAdvertiser::create()),
        wakeSignals(*mainQueue, display.name),
        encoders(FfmpegVideoEncoder::createFactory()) {
    if (display.backend == DisplayBackend::wlroots) {
      const std::string& socket = display.waylandSocket;
      privacy = std::make_unique<WlrPrivacyAccess>(socket);
      displays = WlrDisplays::create(socket);
      virtualDisplays = std::make_shared<WlrVirtualDisplays>();
      capture = WlrScreenCapture::create(socket);
      auto poster = WlrEventPoster::create(socket);
      cursor = std::make_shared<PosterCursorSource>(poster);
      events = std::move(poster);
      pasteboard = waylandPasteboard(display);
    } else if (display.backend == DisplayBackend::portal) {
      // One request at start (askToShare), answered whenever the user gets
      // to it; until then the host runs, is paired and shows "Allow". With
      // the direct session chosen, nothing is asked at start.
      portal = PortalSession::create(*defaults);
      // Where mutter offers its own session (GNOME), the person may choose
      // it over the portal: then nobody need answer at the computer.
      std::shared_ptr<DirectSharingSession> direct;
      if (const MutterOffer offer = MutterSession::probe(); offer.usable) {
        direct = DirectSharingSession::create(portal, MutterSession::create(), offer,
                                              DirectPrivacyAccess::saved(*defaults), *mainQueue);
        portal = direct;
        privacy = std::make_unique<DirectPrivacyAccess>(direct, *defaults);
      } else {
        log("Zyno: screen sharing asks through the desktop portal (no direct session: " +
            offer.why + ")");
        privacy = std::make_unique<PortalPrivacyAccess>(portal);
      }
      displays = PortalDisplays::create(portal);
      virtualDisplays = std::make_shared<PortalVirtualDisplays>(portal);
      // Mutter drops a keysym no key of its layout makes: such a character
      // goes through IBus where gnome-shell runs it, else it is told to the
      // client instead of being lost unseen.
      PortalEventPoster::Makes makes;
      std::shared_ptr<TextInputMethod> inputMethod;
      if (std::shared_ptr<MutterKeymap> keymap = MutterKeymap::create(display.waylandSocket)) {
        makes = [keymap](char32_t c) { return keymap->makes(c); };
        inputMethod = IBusInputMethod::create();
      }
      const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
      auto poster =
          std::make_shared<PortalEventPoster>(portal, std::move(makes), std::move(inputMethod),
                                              PortalEventPoster::scrollFor(desktop ? desktop : ""));
      // The cursor as the capture streams' metadata shows it, for a client
      // that draws its own.
      auto portalCursor = std::make_shared<PortalCursorSource>(poster);
      capture = PortalScreenCapture::create(portal, portalCursor);
      if (direct) capture = DirectScreenCapture::create(capture, direct);
      cursor = std::move(portalCursor);
      events = std::move(poster);
      pasteboard = portalPasteboard(display);
    } else {
      pasteboard = std::make_unique<QtPasteboard>();
      privacy = std::make_unique<X11PrivacyAccess>(display.name);
      displays = X11Displays::create(display.name);
      virtualDisplays = X11VirtualDisplays::create(display.name);
      capture = X11ScreenCapture::create(display.name);
      events = XTestEventPoster::create(display.name);
      cursor = XFixesCursorSource::create(display.name);
    }
  }

  std::unique_ptr<JsonDefaultsStore> defaults;
  std::unique_ptr<LinuxSecretStore> secrets;
  std::shared_ptr<PortalSession> portal;  // the portal path only
  XdgLoginItem loginItem;
  LinuxSystemInfo systemInfo;
  LinuxInterfaces interfaces;
  LinuxPowerManager power;
  LinuxSessionLock sessionLock;
  std::unique_ptr<PrivacyAccess> privacy;
  std::unique_ptr<Pasteboard> pasteboard;
  AsioNetListenerFactory listeners;
  std::shared_ptr<ServiceAdvertiser> advertiser;
  std::shared_ptr<Displays> displays;
  std::shared_ptr<VirtualDisplays> virtualDisplays;
  LinuxWakeSignals wakeSignals;
  std::shared_ptr<ScreenCapture> capture;
  std::unique_ptr<VideoEncoderFactory> encoders;
  std::shared_ptr<EventPoster> events;
  std::shared_ptr<CursorSource> cursor;
};

LinuxPlatform::LinuxPlatform(const HostDisplay& display)
    : mainQueue_(QtMainQueue::create("main")),
      netQueue_(AsioQueue::create("zyno.net")),
      captureQueue_(AsioQueue::create("zyno.capture")),
      tasks_(std::make_shared<ThreadTaskPool>()),
      services_(std::make_unique<Services>(display, mainQueue_, netQueue_)) {}

LinuxPlatform::~LinuxPlatform() {
  shutdown();
  // The services go before the main queue object, which the session-lock
  // watcher posts to.
  services_.reset();
}

HostPlatform LinuxPlatform::host() {
  Services& s = *services_;
  return HostPlatform{
      mainQueue_,    netQueue_,    captureQueue_,      tasks_,        *s.defaults,   *s.secrets,
      s.loginItem,   s.systemInfo, s.interfaces,       s.power,       s.sessionLock, *s.privacy,
      *s.pasteboard, s.listeners,  *s.advertiser,      *s.displays,   *s.capture,    *s.encoders,
      s.events,      s.cursor,     *s.virtualDisplays, s.wakeSignals,
  };
}

SystemInfo& LinuxPlatform::systemInfo() { return services_->systemInfo; }

void LinuxPlatform::askToShare() {
  if (services_->portal) services_->portal->start();
}

void LinuxPlatform::shutdown() {
  // Sessions and connections run on the network queue; stopping it first
  // means nothing new reaches the task pool. The pool's destructor then waits
  // for the tasks still running, and those (a streamer's stop) wait for work
  // on the capture queue, so that queue stops only once the pool is empty:
  // stopped earlier, it would hold their work unrun and the wait would never end.
  netQueue_->shutdown();
  tasks_.reset();
  captureQueue_->shutdown();
  mainQueue_->shutdown();
}

}  // namespace zyno
