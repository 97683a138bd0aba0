// test_host: plays the desktop application for a helper program. Creates
// the pipe, starts the helper with "--pipe", sends request lines one at a
// time and prints each request ("> ") and its response ("< ").
//
//   test_host.exe [--env NAME=VALUE]... [--timeout-ms N] <helper.exe> [helper args...]
//                 [-- <requests file>]
//
// Requests come from the file after "--", or from standard input when
// there is none (or it is "-"). Unix paths, as scripts running this under
// Wine pass them, are reached through Wine's Z: drive. The helper's own
// output goes to standard error. The exit code is the helper's, or 1 when
// the test host fails.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_host/helper_session.h"
#include "test_host/program_folder.h"

namespace {

using editor::tools::test_host::BuiltFilePath;
using editor::tools::test_host::ChildOutput;
using editor::tools::test_host::HelperSession;
using editor::tools::test_host::LaunchOptions;

constexpr DWORD kExitTimeoutMs = 30000;

struct CommandLine {
  LaunchOptions launch;
  std::string requests_path;
  DWORD timeout_ms = 35000;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: test_host [--env NAME=VALUE]... [--timeout-ms N] <helper.exe> "
               "[helper args...] [-- <requests file>]\n");
}

bool ParseCommandLine(int argc, char** argv, CommandLine* command) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--env" && i + 1 < argc) {
      const std::string assignment = argv[++i];
      const std::size_t equals = assignment.find('=');
      if (equals == std::string::npos || equals == 0) {
        return false;
      }
      command->launch.env.emplace_back(assignment.substr(0, equals),
                                       assignment.substr(equals + 1));
    } else if (argument == "--timeout-ms" && i + 1 < argc) {
      command->timeout_ms = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      break;
    }
  }
  if (i >= argc) {
    return false;
  }
  command->launch.exe = BuiltFilePath(argv[i++]);
  for (; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      ++i;
      break;
    }
    command->launch.args.emplace_back(argv[i]);
  }
  if (i < argc) {
    command->requests_path = argv[i++];
  }
  return i == argc;
}

// Reads one line without its line feed; false at the end of the input.
bool ReadInputLine(std::FILE* input, std::string* line) {
  line->clear();
  int c = 0;
  while ((c = std::fgetc(input)) != EOF) {
    if (c == '\n') {
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Lines go out exactly as they are: no CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);

  CommandLine command;
  if (!ParseCommandLine(argc, argv, &command)) {
    PrintUsage();
    return 1;
  }
  std::FILE* input = stdin;
  if (!command.requests_path.empty() && command.requests_path != "-") {
    input = _wfopen(BuiltFilePath(command.requests_path).c_str(), L"rb");
    if (input == nullptr) {
      std::fprintf(stderr, "test_host: cannot open %s\n", command.requests_path.c_str());
      return 1;
    }
  }

  command.launch.output = ChildOutput::kStderr;
  std::string error;
  const std::unique_ptr<HelperSession> session = HelperSession::Start(command.launch, &error);
  if (!session) {
    std::fprintf(stderr, "test_host: %s\n", error.c_str());
    return 1;
  }

  int status = 0;
  std::string line;
  while (ReadInputLine(input, &line)) {
    std::printf("> %s\n", line.c_str());
    std::fflush(stdout);
    const std::optional<std::string> response = session->Request(line, command.timeout_ms);
    if (!response) {
      std::fprintf(stderr, "test_host: no response within %lu ms\n",
                   static_cast<unsigned long>(command.timeout_ms));
      status = 1;
      break;
    }
    std::printf("< %s\n", response->c_str());
    std::fflush(stdout);
  }
  if (input != stdin) {
    std::fclose(input);
  }

  const std::optional<DWORD> exit_code = session->CloseAndWait(kExitTimeoutMs);
  if (!exit_code) {
    std::fprintf(stderr, "test_host: helper did not exit within %lu ms\n",
                 static_cast<unsigned long>(kExitTimeoutMs));
    return 1;
  }
  std::fprintf(stderr, "test_host: helper exited with code %lu\n",
               static_cast<unsigned long>(*exit_code));
  return status != 0 ? status : static_cast<int>(*exit_code);
}
