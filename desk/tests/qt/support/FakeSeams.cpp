/*
 * Keeps what the desk shows and prints, so a test can read it back afterwards. A box is recorded
 * before its hook runs. Printed lines gather in an open document, which endDocument moves to the
 * ended ones.
 */
#include "FakeSeams.h"

namespace desktest {

void FakePrompts::message(const QString& text) {
  shown.push_back({false, text});
  if (whileOpen) whileOpen(text);
  if (forwardTo != nullptr) forwardTo->message(text);
}

bool FakePrompts::okCancel(const QString& text) {
  shown.push_back({true, text});
  if (whileOpen) whileOpen(text);
  if (forwardTo != nullptr) return forwardTo->okCancel(text);
  // Reached only without forwardTo. With answers {false}, the first box is cancelled and the
  // second gets OK.
  if (answers.empty()) return true;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

QStringList FakePrompts::texts() const {
  QStringList list;
  for (const Shown& s : shown) list << s.text;
  return list;
}

bool FakePrinters::setCurrentPrinter(const std::string& deviceName) {
  currentChoices.push_back(deviceName);
  for (const std::string& name : names_) {
    if (name == deviceName) {
      current_ = name;
      return true;
    }
  }
  return false;
}

bool FakePrinters::printLine(const std::string& line) {
  if (failing) return false;
  open.push_back(line);
  return true;
}

bool FakePrinters::endDocument() {
  if (failing) return false;
  // An end without lines adds nothing, so documents and documentPrinters keep matching indexes.
  if (!open.empty()) {
    documents.push_back(open);
    documentPrinters.push_back(current_);
  }
  open.clear();
  return true;
}

}  // namespace desktest
