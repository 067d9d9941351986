// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WaylandKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zyno {

// Compiles a keyboard map with xkbcommon and searches it for the keys that type a character. Both
// ways to make one, from the default names or from a text, end in fromCompiled(), which writes the
// compiled map out again as text, so text_ and the compiled map describe the same keys. The
// lookups first turn the character into a keysym, then walk the keycodes. withKeyFor() edits a
// copy of the text and leaves this object as it was, so its result has to be compiled before it
// can be searched.
struct WaylandKeymap::Impl {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  ~Impl() {
    // The keymap is null when compiling failed; the context still has to be released then.
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }
};

namespace {

// xkb keycodes are evdev codes + 8.
constexpr uint32_t kEvdevOffset = 8;

}  // namespace

WaylandKeymap::WaylandKeymap(std::unique_ptr<Impl> impl, std::string text)
    : impl_(std::move(impl)), text_(std::move(text)) {}

WaylandKeymap::~WaylandKeymap() = default;

std::unique_ptr<WaylandKeymap> WaylandKeymap::createDefault() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  auto impl = std::make_unique<Impl>();
  // From here impl owns the context, so it is freed even when the compile below fails and
  // fromCompiled() returns nothing.
  impl->context = context;
  impl->keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  return fromCompiled(std::move(impl));
}

std::unique_ptr<WaylandKeymap> WaylandKeymap::fromText(const std::string& text) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  // A text that does not compile is an answer here, not worth a log line.
  xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  auto impl = std::make_unique<Impl>();
  impl->context = context;
  impl->keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
  return fromCompiled(std::move(impl));
}

std::unique_ptr<WaylandKeymap> WaylandKeymap::fromCompiled(std::unique_ptr<Impl> impl) {
  if (!impl->keymap) return nullptr;
  char* text = xkb_keymap_get_as_string(impl->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return nullptr;
  // The + 1 takes the terminating NUL into the string, so its size() is the full byte count: a
  // text of 3 characters gives size 4.
  std::string owned(text, std::char_traits<char>::length(text) + 1);
  std::free(text);
  return std::unique_ptr<WaylandKeymap>(new WaylandKeymap(std::move(impl), std::move(owned)));
}

namespace {

// The keysym that types `codePoint`; line ends are the Return key, as a
// keyboard types them (xkbcommon's own answer is Linefeed, which few
// layouts have and few programs act on).
xkb_keysym_t keysymOf(char32_t codePoint) {
  if (codePoint == U'\n' || codePoint == U'\r') return XKB_KEY_Return;
  return xkb_utf32_to_keysym(codePoint);
}

}  // namespace

// Looks at layout 0 only and goes by keycode, then level, so the lowest keycode wins. In a us map
// '!' is found on keycode 10 at level 1, which gives evdev code 2 with the Shift bit.
std::optional<WaylandKeymap::Press> WaylandKeymap::find(char32_t codePoint) const {
  const xkb_keysym_t wanted = keysymOf(codePoint);
  if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
  xkb_keymap* keymap = impl_->keymap;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    // Codes below 8 have no evdev code, and the subtraction further down would wrap around for
    // them.
    if (code < kEvdevOffset || xkb_keymap_num_layouts_for_key(keymap, code) == 0) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
      // A level that makes several keysyms at once would type more than the wanted character, so
      // it does not count.
      if (count != 1 || syms[0] != wanted) continue;
      xkb_mod_mask_t masks[4] = {};
      // Several modifier sets can reach one level; the first is enough. The base level normally
      // reports one set, the empty mask 0.
      if (xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks, 4) < 1) continue;
      return Press{code - kEvdevOffset, masks[0]};
    }
  }
  return std::nullopt;
}

bool WaylandKeymap::makes(char32_t codePoint, uint32_t levels) const {
  const xkb_keysym_t wanted = keysymOf(codePoint);
  if (wanted == XKB_KEY_NoSymbol) return false;
  xkb_keymap* keymap = impl_->keymap;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, code);
         ++layout) {
      // Clamped to the levels the key has: with `levels` 3, a key with two levels is searched at 0
      // and 1 only.
      const xkb_level_index_t count =
          std::min<xkb_level_index_t>(levels, xkb_keymap_num_levels_for_key(keymap, code, layout));
      for (xkb_level_index_t level = 0; level < count; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
        // Unlike find(), a level with several keysyms counts if the wanted one is among them. The
        // max() keeps the range empty should the call return a negative count.
        if (std::find(syms, syms + std::max(n, 0), wanted) != syms + std::max(n, 0)) return true;
      }
    }
  }
  return false;
}

std::optional<std::pair<std::string, uint32_t>> WaylandKeymap::withKeyFor(
    char32_t codePoint) const {
  const xkb_keysym_t keysym = keysymOf(codePoint);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  xkb_keymap* keymap = impl_->keymap;
  // A key the keycodes section names but no symbol uses, from the top down:
  // the high codes are the rarest on real keyboards.
  std::optional<xkb_keycode_t> spare;
  // Stopping above the offset keeps the unsigned code from wrapping below zero and makes the
  // returned evdev code at least 1.
  for (xkb_keycode_t code = xkb_keymap_max_keycode(keymap);
       code > kEvdevOffset && code >= xkb_keymap_min_keycode(keymap); --code) {
    if (xkb_keymap_key_get_name(keymap, code) &&
        xkb_keymap_num_layouts_for_key(keymap, code) == 0) {
      spare = code;
      break;
    }
  }
  if (!spare) return std::nullopt;
  // The text ends every section with "};" on a line of its own; the key goes
  // at the end of the symbols section.
  std::string text(text_.c_str());
  const size_t symbols = text.find("xkb_symbols");
  if (symbols == std::string::npos) return std::nullopt;
  // The first such line after "xkb_symbols" closes that section; inserting before its line break
  // leaves the closing line whole.
  const size_t end = text.find("\n};", symbols);
  if (end == std::string::npos) return std::nullopt;
  char name[64] = {};
  xkb_keysym_get_name(keysym, name, sizeof name);
  // For the euro sign and a spare key named I255 this gives "key <I255> { [ EuroSign ] };". The
  // key gets one level, so it needs no modifier.
  const std::string line = std::string("\n\tkey <") + xkb_keymap_key_get_name(keymap, *spare) +
                           "> { [ " + name + " ] };";
  text.insert(end, line);
  // text_.c_str() dropped the NUL above; it is put back so the result has the same form as text().
  text.push_back('\0');
  return std::make_pair(std::move(text), *spare - kEvdevOffset);
}

uint32_t WaylandKeymap::modifierMask(ModifierKeys modifiers) const {
  // The real modifiers the usual maps give the left-hand Control, Alt, Shift
  // and Super keys.
  const std::pair<ModifierKeys, const char*> names[] = {{ModifierKeys::control, XKB_MOD_NAME_CTRL},
                                                        {ModifierKeys::option, XKB_MOD_NAME_ALT},
                                                        {ModifierKeys::shift, XKB_MOD_NAME_SHIFT},
                                                        {ModifierKeys::command, XKB_MOD_NAME_LOGO}};
  uint32_t mask = 0;
  for (const auto& [modifier, name] : names) {
    if (!contains(modifiers, modifier)) continue;
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(impl_->keymap, name);
    // A modifier the map lacks is left out, as its index is no valid shift count. With Shift at
    // index 0 and Control at 2, both together give 1 | 4 = 5.
    if (index != XKB_MOD_INVALID) mask |= 1u << index;
  }
  return mask;
}

}  // namespace zyno
