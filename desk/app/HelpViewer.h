#pragma once
// The program's help: its contents topic, and the context topics that the
// window's controls and menu items carry.
namespace desk {

class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  virtual void showContents() = 0;
  virtual void showTopic(int topic) = 0;
};

}  // namespace desk
