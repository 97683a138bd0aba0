// A helper program started the way the host starts it, with the means to
// wait for it and to end it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace editor::tools::test_host {

// Where the child's standard output and error go.
enum class ChildOutput {
  kInherit,  // this process's own standard output and error
  kStderr,   // both to this process's standard error
  kDiscard,  // nowhere
};

struct LaunchOptions {
  std::filesystem::path exe;
  std::vector<std::string> args;  // after the program name, UTF-8
  // Added to (or replacing in) a copy of this process's environment; an
  // empty value gives a variable that exists and is empty. UTF-8.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path working_dir;  // empty: this process's current folder
  ChildOutput output = ChildOutput::kInherit;
};

class HelperProcess {
 public:
  // Null (and *error set) when the process cannot be started.
  static std::unique_ptr<HelperProcess> Start(const LaunchOptions& options, std::string* error);

  // Kills the process when it is still running.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  HANDLE handle() const { return process_; }
  DWORD id() const { return process_id_; }

  // The exit code, or nothing when the process still runs at the deadline.
  std::optional<DWORD> WaitForExit(DWORD timeout_ms);

  void Kill();

 private:
  HelperProcess(HANDLE process, DWORD process_id);

  HANDLE process_;
  DWORD process_id_;
};

}  // namespace editor::tools::test_host
