/*
 * Starts a helper program on Windows with a quoted UTF-8 command line, a merged environment and
 * chosen standard handles, and wraps the resulting process handle. Start builds the command line
 * with QuoteArgument and Widen, the environment with BuildEnvironmentBlock, and the child's
 * handles with InheritableCopy or OpenNulDevice, closing its own copies once CreateProcessW
 * returns. The HelperProcess owns only the process handle: WaitForExit reads the exit code, and
 * Kill, also run by the destructor, terminates a process that is still running.
 */
#include "test_host/helper_process.h"

#include <map>

namespace editor::tools::test_host {
namespace {

std::wstring Widen(const std::string& utf8) {
  // Returned early, since a length of zero would make the conversion calls fail.
  if (utf8.empty()) {
    return std::wstring();
  }
  // The first call only measures; no terminator is counted because an explicit length is passed.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

struct CaseInsensitiveLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    // Keeps one entry per name regardless of case, so the map yields names in the case-insensitive
    // order CreateProcessW expects.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// This process's environment with the given variables added or replaced,
// as a sorted block for CreateProcessW.
std::wstring BuildEnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::wstring, std::wstring, CaseInsensitiveLess> variables;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    // Entries such as "=C:=C:\..." start with '='; their name runs to the
    // second '='.
    const std::size_t equals = text.find(L'=', 1);
    if (equals != std::wstring::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : env) {
    // Erasing first lets the caller's spelling of the name replace one that differs only in case;
    // operator[] alone would keep the old key.
    variables.erase(Widen(name));
    variables[Widen(name)] = Widen(value);
  }
  std::wstring block;
  for (const auto& [name, value] : variables) {
    block += name + L"=" + value;
    block.push_back(L'\0');
  }
  // The extra terminator ends the block, which CreateProcessW reads as a list of null-terminated
  // strings.
  block.push_back(L'\0');
  return block;
}

HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  // The copy is inheritable, so the child can receive it without changing this process's own
  // standard handles.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE OpenNulDevice() {
  // Inheritable from creation, so it can be handed to the child directly.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 0, nullptr);
  return nul == INVALID_HANDLE_VALUE ? nullptr : nul;
}

// One argument quoted for a Windows command line (the C runtime's rules).
std::wstring QuoteArgument(const std::wstring& argument) {
  // A non-empty argument with no blank or quote passes as it is; an empty one becomes "" so it
  // still counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped;
    // elsewhere they stand as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace

std::unique_ptr<HelperProcess> HelperProcess::Start(const LaunchOptions& options,
                                                    std::string* error) {
  // The program's own path is the first token, quoted like any other argument.
  std::wstring command_line = QuoteArgument(options.exe.wstring());
  for (const std::string& argument : options.args) {
    command_line += L" " + QuoteArgument(Widen(argument));
  }
  std::wstring environment = BuildEnvironmentBlock(options.env);

  HANDLE output = nullptr;
  HANDLE error_output = nullptr;
  HANDLE input = OpenNulDevice();
  switch (options.output) {
    case ChildOutput::kInherit:
      output = InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
      error_output = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
      break;
    case ChildOutput::kStderr:
      output = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
      error_output = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
      break;
    case ChildOutput::kDiscard:
      output = OpenNulDevice();
      error_output = OpenNulDevice();
      break;
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error_output;
  PROCESS_INFORMATION info = {};
  const std::wstring working_dir = options.working_dir.wstring();
  const BOOL started = CreateProcessW(
      options.exe.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
      working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info);
  // Read before the CloseHandle calls below, which can overwrite the last error.
  const DWORD start_error = GetLastError();
  // The child holds its own copies after CreateProcessW, and on failure nothing else uses them, so
  // all three are closed either way.
  for (HANDLE handle : {input, output, error_output}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
  if (!started) {
    *error = "CreateProcessW failed, error " + std::to_string(start_error);
    return nullptr;
  }
  CloseHandle(info.hThread);
  return std::unique_ptr<HelperProcess>(new HelperProcess(info.hProcess, info.dwProcessId));
}

HelperProcess::HelperProcess(HANDLE process, DWORD process_id)
    : process_(process), process_id_(process_id) {}

HelperProcess::~HelperProcess() {
  Kill();
  CloseHandle(process_);
}

std::optional<DWORD> HelperProcess::WaitForExit(DWORD timeout_ms) {
  // A time-out and a failed wait both give nothing.
  if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void HelperProcess::Kill() {
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 1);
    // Waits for termination to complete, so the process is gone when Kill returns.
    WaitForSingleObject(process_, INFINITE);
  }
}

}  // namespace editor::tools::test_host
