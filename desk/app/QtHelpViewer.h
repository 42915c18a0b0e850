#pragma once
// The help file "KaveloPAYdesk.html" beside the program, shown in a help
// window of its own; a context topic n is the anchor "topic<n>" in it. A
// missing file is told in a message box.
#include <QPointer>
#include <QString>

#include "app/HelpViewer.h"

class QTextBrowser;
class QWidget;

namespace desk {

class Prompts;

inline constexpr const char* kHelpFileName = "KaveloPAYdesk.html";

class QtHelpViewer final : public HelpViewer {
 public:
  QtHelpViewer(Prompts& prompts, QString helpFile);
  ~QtHelpViewer() override;

  // The program's folder followed by the help file's name.
  static QString besideProgram();

  void showContents() override;
  void showTopic(int topic) override;

  const QString& helpFile() const { return helpFile_; }
  // The help window, once it was shown.
  QWidget* window() const;

 private:
  void show(const QString& fragment);

  Prompts& prompts_;
  QString helpFile_;
  QPointer<QTextBrowser> browser_;
};

}  // namespace desk
