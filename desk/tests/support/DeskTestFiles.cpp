/*
 * Gives tests files and process settings that are put back afterwards: the scoped types save the
 * old state when built and restore it when destroyed, and the temporary folder is deleted with its
 * contents. The run without rights forks instead, because a process that gives up root this way
 * cannot take it back; the child reports through a pipe.
 */
#include "DeskTestFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace desktest {
namespace {

constexpr uid_t kNobody = 65534;

void RemoveTree(const std::string& dir) {
  // The names are collected first, so the folder is closed before its entries are deleted and no
  // handle stays open during the recursion.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    // lstat does not follow links, so a link to a folder is itself unlinked and its target left
    // alone.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      RemoveTree(path);
    else
      unlink(path.c_str());
  }
  rmdir(dir.c_str());
}

std::string Join(std::initializer_list<std::string> lines, const char* end) {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

}  // namespace

TempDir::TempDir() {
  char templ[] = "/tmp/kpdeskXXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string CrLfLines(std::initializer_list<std::string> lines) { return Join(lines, "\r\n"); }

std::string LfLines(std::initializer_list<std::string> lines) { return Join(lines, "\n"); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before setenv, which may invalidate getenv's pointer. old_ stays empty if the variable
  // was unset, and the destructor then unsets it again.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr || chdir(dir.c_str()) != 0)
    throw std::runtime_error("cannot change the working directory");
  old_ = buffer;
}

ScopedCwd::~ScopedCwd() {
  if (chdir(old_.c_str()) != 0) std::abort();
}

std::string RunWithoutMachineRights(const std::string& dir, const std::string& machineFile,
                                    const std::function<std::string()>& body) {
  // Mode bits do not stop root from writing, so root has to change user in the child.
  const bool root = geteuid() == 0;
  if (root)
    chmod(dir.c_str(), 0777);
  else
    chmod(machineFile.c_str(), 0444);
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string failure;
    // Group first: after setuid the child may no longer change its group.
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) failure = "cannot drop rights";
    if (failure.empty()) failure = body();
    const ssize_t ignored = write(fds[1], failure.data(), failure.size());
    (void)ignored;
    _exit(0);
  }
  // While the parent held this write end, the read loop below would never see end of file.
  close(fds[1]);
  std::string failure;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) failure.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained, since a child with a message larger than the pipe's
  // buffer would block in write.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (child did not exit cleanly)";
  chmod(machineFile.c_str(), 0644);
  chmod(dir.c_str(), 0700);
  return failure;
}

}  // namespace desktest
