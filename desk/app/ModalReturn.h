#pragma once
// Without a window manager (a till kiosk, xvfb-run) nothing hands the
// keyboard back when a modal window closes: the X server gives it to the
// root window and every key is lost until the cashier clicks. So after each
// message box and dialog of the desk the window that the cashier goes back
// to is made active again, as a window manager makes it: a dialog still
// open under the box, else the window the box belongs to. That window's
// focus is where it was put, so the keys reach the box it names.
class QDialog;

namespace desk {

// exec(), then the keyboard back to the window underneath.
int execModal(QDialog& dialog);

}  // namespace desk
