#pragma once
// The top-level windows of the X server the test runs on, as a window
// manager sees them: their titles, whether they are in view, and the close
// that a title bar's close button asks for. Only on the xcb platform.
#include <QGuiApplication>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace desktest {

struct XWindow {
  xcb_window_t id = 0;
  QString title;
  bool viewable = false;
};

inline xcb_connection_t* xConnection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

inline xcb_atom_t xAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// _NET_WM_NAME in UTF-8, else WM_NAME in Latin-1.
inline QString xTitle(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t utf8Name = xAtom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = xAtom(c, "UTF8_STRING");
  for (const bool wide : {true, false}) {
    const xcb_atom_t property = wide ? utf8Name : static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME);
    const xcb_atom_t type = wide ? utf8 : static_cast<xcb_atom_t>(XCB_ATOM_STRING);
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    QString title;
    if (reply != nullptr && reply->format == 8 && xcb_get_property_value_length(reply) > 0) {
      const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
      const int length = xcb_get_property_value_length(reply);
      title = wide ? QString::fromUtf8(bytes, length) : QString::fromLatin1(bytes, length);
    }
    std::free(reply);
    if (!title.isEmpty()) return title;
  }
  return {};
}

inline std::vector<XWindow> xTopLevelWindows() {
  std::vector<XWindow> out;
  xcb_connection_t* c = xConnection();
  if (c == nullptr) return out;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    XWindow window;
    window.id = children[i];
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window.id), nullptr);
    window.viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    window.title = xTitle(c, window.id);
    out.push_back(window);
  }
  std::free(tree);
  return out;
}

// The viewable window whose title starts so, or 0.
inline xcb_window_t xViewable(const QString& titleStart) {
  for (const XWindow& window : xTopLevelWindows())
    if (window.viewable && window.title.startsWith(titleStart)) return window.id;
  return 0;
}

// Where a window manager would place it; without one every window starts
// at the screen's top left corner.
inline void xMove(xcb_window_t window, int x, int y) {
  xcb_connection_t* c = xConnection();
  if (c == nullptr || window == 0) return;
  const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  xcb_flush(c);
}

// WM_DELETE_WINDOW, as a window manager sends it for the close button.
inline void xClose(xcb_window_t window) {
  xcb_connection_t* c = xConnection();
  if (c == nullptr || window == 0) return;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = xAtom(c, "WM_PROTOCOLS");
  event.data.data32[0] = xAtom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

// The keyboard's focus to the window, as a click on it gives it.
inline void xFocus(xcb_window_t window) {
  xcb_connection_t* c = xConnection();
  if (c == nullptr || window == 0) return;
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(c);
}

// The key of the server's keyboard that gives the keysym unshifted, or 0.
inline xcb_keycode_t xKeycode(xcb_connection_t* c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (map == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t found = 0;
  for (int i = 0; i < count && found == 0; ++i)
    if (map->keysyms_per_keycode > 0 && syms[i * map->keysyms_per_keycode] == keysym)
      found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  std::free(map);
  return found;
}

// One press and release of a key, with the modifier state (the core
// protocol's mask, XCB_MOD_MASK_CONTROL...) held, sent to the window.
// False when the keyboard has no such key.
inline bool xKeyClick(xcb_window_t window, xcb_keysym_t keysym, std::uint16_t state = 0) {
  xcb_connection_t* c = xConnection();
  if (c == nullptr || window == 0) return false;
  const xcb_keycode_t code = xKeycode(c, keysym);
  if (code == 0) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  for (const std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
    xcb_key_press_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = type;
    event.detail = code;
    event.time = XCB_CURRENT_TIME;
    event.root = root;
    event.event = window;
    event.child = XCB_NONE;
    event.state = state;
    event.same_screen = 1;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }
  xcb_flush(c);
  return true;
}

}  // namespace desktest
