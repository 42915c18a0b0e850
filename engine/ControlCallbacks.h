#pragma once
// The engine's calls back into the control (status and result events, a new
// terminal id for the INI file, the control's version text). The control
// installs its implementation; tests install a double. With none installed
// the engine fires nothing and writes nothing.
#include <string>

namespace kp {

class IControlCallbacks {
public:
    virtual ~IControlCallbacks() = default;
    // CApiHandler::CallOnKaveloStatus / CallOnKaveloReturn, on an event thread.
    virtual void CallOnKaveloStatus() = 0;
    virtual void CallOnKaveloReturn() = 0;
    // CApiHandler::WriteTermId: termId holds exactly 8 characters.
    virtual void WriteTermId(const char* termId) = 0;
    // GetControlVersion: the control's version text ("0.0.0" when unknown).
    virtual std::string GetControlVersion() = 0;
};

void SetControlCallbacks(IControlCallbacks* callbacks);
IControlCallbacks* GetControlCallbacks();

}  // namespace kp
