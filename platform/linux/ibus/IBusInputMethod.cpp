// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ibus/IBusInputMethod.h"

#include <ibus.h>
#include <pthread.h>

#include <future>

#include "base/Log.h"

namespace zyno {

using Clock = std::chrono::steady_clock;

struct IBusInputMethod::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Made and dropped on the loop's thread; the blocking calls of the caller's
  // thread only go through the connection, which GDBus makes safe for that.
  IBusBus* bus = nullptr;
  IBusFactory* factory = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  IBusEngine* engine = nullptr;  // the engine IBus made last, while it lives
  bool focused = false;          // a text field has the engine's focus
  bool engaged = false;          // ours is the global engine
  std::string previous;          // the person's engine, to put back
  Clock::time_point lastUse;
  // After a look found no text field, none is looked for again until then:
  // each look takes the engine over for a moment.
  Clock::time_point noFieldUntil;
};

namespace {

using State = IBusInputMethod::State;

void onFocusIn(IBusEngine* engine, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::lock_guard lock(s->mutex);
  if (engine != s->engine) return;
  s->focused = true;
  s->changed.notify_all();
}

void onFocusOut(IBusEngine* engine, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::lock_guard lock(s->mutex);
  if (engine == s->engine) s->focused = false;
}

void onDestroy(IBusEngine* engine, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::lock_guard lock(s->mutex);
  if (engine != s->engine) return;
  s->engine = nullptr;
  s->focused = false;
}

IBusEngine* onCreateEngine(IBusFactory*, const gchar* name, gpointer data) {
  auto* s = static_cast<State*>(data);
  static int serial = 0;
  const std::string path = "/com/zynovivador/Host/Engine/" + std::to_string(++serial);
  IBusEngine* engine = ibus_engine_new_with_type(IBUS_TYPE_ENGINE, name, path.c_str(),
                                                 ibus_bus_get_connection(s->bus));
  g_signal_connect(engine, "focus-in", G_CALLBACK(onFocusIn), s);
  g_signal_connect(engine, "focus-out", G_CALLBACK(onFocusOut), s);
  g_signal_connect(engine, "destroy", G_CALLBACK(onDestroy), s);
  std::lock_guard lock(s->mutex);
  s->engine = engine;
  s->focused = false;
  return engine;
}

// Gives the engine back: the person's engine to put back, empty when IBus
// had no global engine before ours. `s->mutex` held; the caller puts it back
// with the lock released, since IBus then drops our engine on the loop's
// thread, which takes the lock.
std::string release(State* s) {
  if (!s->engaged) return {};
  s->engaged = false;
  s->focused = false;
  return s->previous;
}

void putBack(State* s, const std::string& previous) {
  if (!previous.empty()) ibus_bus_set_global_engine(s->bus, previous.c_str());
}

gboolean onIdleCheck(gpointer data) {
  auto* s = static_cast<State*>(data);
  std::lock_guard lock(s->mutex);
  if (!s->engaged) return G_SOURCE_REMOVE;
  if (Clock::now() - s->lastUse < IBusInputMethod::idleRestore) return G_SOURCE_CONTINUE;
  const std::string previous = release(s);
  if (!previous.empty()) {
    ibus_bus_set_global_engine_async(s->bus, previous.c_str(), -1, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// Whether an application's text field has IBus's focus. With none, IBus
// focuses a context of its own, the first it makes, and the engine's focus
// then tells nothing: what is committed there is lost.
bool fieldFocused(State* s) {
  gchar* path = ibus_bus_current_input_context(s->bus);
  const bool field = path && std::string_view(path) != "/org/freedesktop/IBus/InputContext_1";
  g_free(path);
  return field;
}

// Runs `fn` on the loop's thread and waits for it.
void onLoop(State* s, std::function<void()> fn) {
  std::promise<void> done;
  struct Call {
    std::function<void()> fn;
    std::promise<void>* done;
  };
  auto* call = new Call{std::move(fn), &done};
  g_main_context_invoke(
      s->context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->fn();
        c->done->set_value();
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  done.get_future().wait();
}

// The loop thread's setup: whether IBus answers and took our engine.
bool serve(State* s) {
  s->bus = ibus_bus_new();
  if (!s->bus || !ibus_bus_is_connected(s->bus)) return false;
  GDBusConnection* connection = ibus_bus_get_connection(s->bus);
  s->factory = ibus_factory_new(connection);
  g_signal_connect(s->factory, "create-engine", G_CALLBACK(onCreateEngine), s);
  IBusComponent* component =
      ibus_component_new("com.zynovivador.Host.Text", "Text typed from a paired device", "1",
                         "GPL-3.0-or-later", "Zyno Vivador", "", "", "");
  // The layout is left as the person's: the engine passes every key on.
  ibus_component_add_engine(
      component, ibus_engine_desc_new(IBusInputMethod::engineName, "Zyno Vivador",
                                      "Text typed from a paired device", "", "GPL-3.0-or-later",
                                      "Zyno Vivador", "", "default"));
  const bool registered = ibus_bus_register_component(s->bus, component);
  g_object_unref(component);
  return registered;
}

}  // namespace

std::shared_ptr<IBusInputMethod> IBusInputMethod::create() {
  auto s = std::make_shared<State>();
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  std::promise<bool> served;
  s->thread = std::thread([s = s.get(), &served] {
    pthread_setname_np(pthread_self(), "zyno.ibus");
    g_main_context_push_thread_default(s->context);
    ibus_init();
    const bool ok = serve(s);
    served.set_value(ok);
    if (ok) g_main_loop_run(s->loop);
    if (s->factory) ibus_object_destroy(IBUS_OBJECT(s->factory));
    if (s->bus) g_object_unref(s->bus);
    s->factory = nullptr;
    s->bus = nullptr;
    g_main_context_pop_thread_default(s->context);
  });
  const bool ok = served.get_future().get();
  if (!ok) {
    s->thread.join();
    g_main_loop_unref(s->loop);
    g_main_context_unref(s->context);
    return nullptr;
  }
  log("Zyno: IBus runs here: characters no key makes are typed through it");
  return std::shared_ptr<IBusInputMethod>(new IBusInputMethod(std::move(s)));
}

IBusInputMethod::~IBusInputMethod() {
  std::string previous;
  {
    std::lock_guard lock(state_->mutex);
    previous = release(state_.get());
  }
  putBack(state_.get(), previous);
  onLoop(state_.get(), [s = state_.get()] { g_main_loop_quit(s->loop); });
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::string IBusInputMethod::globalEngine() {
  IBusEngineDesc* desc = ibus_bus_get_global_engine(state_->bus);
  if (!desc) return {};
  std::string name = ibus_engine_desc_get_name(desc);
  g_object_unref(desc);
  return name;
}

bool IBusInputMethod::active() {
  std::lock_guard lock(state_->mutex);
  return state_->engaged;
}

bool IBusInputMethod::ready() {
  State* s = state_.get();
  std::unique_lock lock(s->mutex);
  if (s->engaged) {
    const bool focused = s->focused;
    lock.unlock();
    return focused && fieldFocused(s);
  }
  if (Clock::now() < s->noFieldUntil) return false;
  lock.unlock();
  if (!fieldFocused(s)) return false;
  std::string previous = globalEngine();
  if (previous == engineName) previous.clear();
  if (!ibus_bus_set_global_engine(s->bus, engineName)) return false;
  lock.lock();
  s->engaged = true;
  s->previous = std::move(previous);
  s->lastUse = Clock::now();
  if (!s->changed.wait_for(lock, focusWait, [s] { return s->focused; })) {
    s->noFieldUntil = Clock::now() + std::chrono::seconds(1);
    const std::string before = release(s);
    lock.unlock();
    putBack(s, before);
    return false;
  }
  GSource* check = g_timeout_source_new(100);
  g_source_set_callback(check, onIdleCheck, s, nullptr);
  g_source_attach(check, s->context);
  g_source_unref(check);
  return true;
}

bool IBusInputMethod::commit(std::string_view utf8) {
  State* s = state_.get();
  IBusEngine* engine = nullptr;
  if (!fieldFocused(s)) return false;
  {
    std::lock_guard lock(s->mutex);
    if (!s->engaged || !s->focused || !s->engine) return false;
    s->lastUse = Clock::now();
    engine = s->engine;
    g_object_ref(engine);
  }
  std::string text(utf8);
  onLoop(s, [engine, &text] {
    ibus_engine_commit_text(engine, ibus_text_new_from_string(text.c_str()));
    g_object_unref(engine);
  });
  // Out before any key that follows it.
  g_dbus_connection_flush_sync(ibus_bus_get_connection(s->bus), nullptr, nullptr);
  return true;
}

}  // namespace zyno
