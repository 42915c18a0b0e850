#pragma once
// Every form of the desk in the states a cashier sees it in, one at a time,
// on fakes: the main window idle, with every field, in training mode,
// locked with a request out and with a result and its receipt; each dialog
// while it is open. For the tests that look at the forms as a whole (the
// captions' fit, the pictures of the forms).
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace desktest {

// The states, in the order they are listed for a person: "main-idle",
// "main-locked", "dlgPrinter" ...
QStringList FormStates();

// Brings the desk into the state and runs look with the form while it is
// shown (a dialog inside its modal loop, which is closed afterwards).
// False for a state that is not known, or a dialog that did not open.
bool VisitForm(const QString& state, const std::function<void(QWidget& form)>& look);

}  // namespace desktest
