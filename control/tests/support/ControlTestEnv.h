#pragma once
// A private world for one control test: its own registry folder, no home
// directory variable, and a fresh current directory, all removed afterwards.
#include <string>

namespace kp::test {

class ControlTestEnv {
public:
    ControlTestEnv();
    ~ControlTestEnv();
    ControlTestEnv(const ControlTestEnv&) = delete;
    ControlTestEnv& operator=(const ControlTestEnv&) = delete;

    const std::string& Root() const { return root_; }
    // The test's current directory.
    const std::string& Cwd() const { return cwd_; }
    // A new directory below the root.
    std::string MakeDir(const std::string& name) const;

    // "homedir" under Software\Kavelo\KaveloPayocx of HKEY_CURRENT_USER
    // (machine false) or HKEY_LOCAL_MACHINE; true when written.
    static bool SetRegistryHomeDir(bool machine, const std::string& value);
    // The value and whether it is there as a string.
    static bool GetRegistryHomeDir(bool machine, std::string& value);

    static void WriteFile(const std::string& path, const std::string& bytes);
    static std::string ReadFile(const std::string& path);
    static bool Exists(const std::string& path);

private:
    std::string root_;
    std::string cwd_;
    std::string oldCwd_;
};

}  // namespace kp::test
