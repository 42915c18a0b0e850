#pragma once
// Where a keyboard's keys go: on an X server, to the window that the server
// gives the input focus (after a window closes without a window manager,
// that may be the root window, where the keys are lost); elsewhere to the
// toolkit's focus window. Only on the xcb platform is libxcb asked.
#include <QGuiApplication>
#include <QString>
#include <QWindow>
#include <QtTest>
#include <cstdlib>
#include <xcb/xcb.h>

namespace desktest {

// Our window that holds the keyboard now, or null when the keys would be
// lost.
inline QWindow* keyboardWindow() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return QGuiApplication::focusWindow();
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return nullptr;
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr);
  const xcb_window_t focus = reply != nullptr ? reply->focus : static_cast<xcb_window_t>(XCB_NONE);
  std::free(reply);
  for (QWindow* window : QGuiApplication::allWindows())
    if (window->isVisible() && window->handle() != nullptr && window->winId() == focus) return window;
  return nullptr;
}

// Types the keys where the keyboard's focus is; false when they are lost.
inline bool typeAtKeyboardFocus(const QString& keys) {
  QWindow* window = keyboardWindow();
  if (window == nullptr) return false;
  for (const QChar c : keys) QTest::keyClick(window, c.toLatin1());
  return true;
}

}  // namespace desktest
