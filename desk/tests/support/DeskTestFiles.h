#pragma once
// Files, folders and environment for the desk core's tests: a temporary
// folder removed afterwards, whole-file reads and writes, scoped
// environment variables and working directory, and a child process run as
// a user without rights to the machine-wide registry file.
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace desktest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
ino_t InodeOf(const std::string& path);

// Lines joined by CR LF (an INI file) or by LF (a registry file), each line
// ended.
std::string CrLfLines(std::initializer_list<std::string> lines);
std::string LfLines(std::initializer_list<std::string> lines);

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// Runs body in a child process that may not write machineFile: as root the
// child becomes "nobody" (dir is opened to everyone for it), otherwise the
// file is made read-only. body returns what went wrong, empty when nothing.
std::string RunWithoutMachineRights(const std::string& dir, const std::string& machineFile,
                                    const std::function<std::string()>& body);

}  // namespace desktest
