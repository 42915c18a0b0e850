#pragma once
// Stand-ins for the desk's message boxes, printers and help.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/HelpViewer.h"
#include "app/PrinterSystem.h"
#include "app/Prompts.h"

namespace desktest {

class FakePrompts final : public desk::Prompts {
 public:
  struct Shown {
    bool okCancel = false;
    QString text;  // with its CR LF
  };
  void message(const QString& text) override;
  bool okCancel(const QString& text) override;

  std::vector<Shown> shown;
  QStringList texts() const;
  // The answers to okCancel, in order; OK when none is left.
  std::deque<bool> answers;
  // Runs while a box is "open".
  std::function<void(const QString&)> whileOpen;
  // Shows the boxes for real as well (the answer is then theirs).
  desk::Prompts* forwardTo = nullptr;
};

class FakePrinters final : public desk::PrinterSystem {
 public:
  explicit FakePrinters(std::vector<std::string> names = {}) : names_(std::move(names)) {
    if (!names_.empty()) current_ = names_.front();
  }
  std::vector<std::string> printerNames() const override { return names_; }
  bool setCurrentPrinter(const std::string& deviceName) override;
  std::string currentPrinterName() const override { return current_; }
  bool printLine(const std::string& line) override;
  bool endDocument() override;

  void setNames(std::vector<std::string> names) { names_ = std::move(names); }

  // Lines of the open document; the ended documents.
  std::vector<std::string> open;
  std::vector<std::vector<std::string>> documents;
  // The printer each ended document went to.
  std::vector<std::string> documentPrinters;
  std::vector<std::string> currentChoices;
  bool failing = false;

 private:
  std::vector<std::string> names_;
  std::string current_;
};

class FakeHelp final : public desk::HelpViewer {
 public:
  void showContents() override { shown.push_back(0); }
  void showTopic(int topic) override { shown.push_back(topic); }
  std::vector<int> shown;  // 0 for the contents
};

}  // namespace desktest
