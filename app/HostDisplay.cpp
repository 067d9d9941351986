#include "app/HostDisplay.h"

#include <cstdlib>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

HostDisplay HostDisplay::open() {
  const char* env = std::getenv("DISPLAY");
  if (env && *env) {
    try {
      x11::openDisplay(env);
      return HostDisplay{env, nullptr};
    } catch (const Error&) {
      log(std::string("Zyno: cannot reach X display ") + env + "; starting a private one");
    }
  }
  auto server = PrivateXServer::start();
  std::string name = server->display();
  log("Zyno: serving the private X display " + name);
  return HostDisplay{name, std::move(server)};
}

}  // namespace zyno
