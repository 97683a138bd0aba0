// Small fixtures for tests of the TWAIN module's helpers: an environment
// variable set for one scope, a temporary folder removed afterwards, and
// time limits shortened for one scope.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "module/twain/twain_timeouts.h"
#include "temp_folder/temp_folder.h"

namespace editor::module::twain::testing {

// Sets (or, with no value, removes) a variable and restores the previous
// state on destruction.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value)
      : name_(std::move(name)), previous_(Read(name_)) {
    Write(name_, value);
  }
  ~ScopedEnvironmentVariable() { Write(name_, previous_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  static std::optional<std::wstring> Read(const std::wstring& name) {
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::wstring();
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
    return value;
  }
  static void Write(const std::wstring& name, const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// A fresh folder under the temporary folder of this test's own, removed with
// its content on destruction.
class ScopedTempFolder : public editor::tools::TempFolder {
 public:
  ScopedTempFolder() : TempFolder("twain_test") {}

  // The folder as the module's UTF-8 path text.
  std::string utf8() const { return path().u8string(); }
};

// Changes the module's time limits for one scope and restores them on
// destruction, e.g.
//   ScopedTwainTimeouts shortened([](TwainTimeouts* t) { t->helper_connect_wait = 300ms; });
class ScopedTwainTimeouts {
 public:
  explicit ScopedTwainTimeouts(const std::function<void(TwainTimeouts*)>& change)
      : previous_(CurrentTwainTimeouts()) {
    TwainTimeouts changed = previous_;
    change(&changed);
    SetTwainTimeouts(changed);
  }
  ~ScopedTwainTimeouts() { SetTwainTimeouts(previous_); }
  ScopedTwainTimeouts(const ScopedTwainTimeouts&) = delete;
  ScopedTwainTimeouts& operator=(const ScopedTwainTimeouts&) = delete;

 private:
  TwainTimeouts previous_;
};

}  // namespace editor::module::twain::testing
