/*
 * Runs a program as a child process in a chosen folder, capturing standard output and error
 * through files, and prepares a sandbox folder around a private copy of codeseer. RunProgram
 * forks; the child redirects streams 1 and 2 into files in its own temporary folder, changes
 * directory and executes the program; the parent waits, then reads both files back.
 * CodeseerSandbox copies the program into its temporary folder when constructed, so control files,
 * saved images and the run's log folder all lie beside that copy, and Run always uses that folder
 * as working directory. FormatHex and FilterHex build the lowercase hex text the program takes as
 * a filter.
 */
#include "codeseer_sandbox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace codeseer_test {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_dir) {
  const editor::tools::TempFolder capture("codeseer-run");
  const std::string out_path = (capture.path() / "out").string();
  const std::string err_path = (capture.path() / "err").string();
  // argv[0] is the program path itself; execv is given the same string as the file to run.
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into argv_text, which stays alive and unchanged until execv. The
  // terminating null pointer is what execv needs to find the end.
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // In the child, a failure to open either capture file, to redirect, or to change directory exits
  // with 127, as does a failed execv. _exit avoids running the parent's exit handlers or flushing
  // its stdio buffers in the child.
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(working_dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProgramRun run;
  // A child killed by a signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

std::string FormatHex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : text) {
    // The high nibble comes first, so the byte 0x7b becomes "7b".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

std::string FilterHex(const std::vector<std::string>& names) {
  return FormatHex(nlohmann::json{{"detect_type", names}}.dump());
}

// The copy is named codeseer inside Dir(), so whatever the program looks for beside itself is
// found in the sandbox.
CodeseerSandbox::CodeseerSandbox() { std::filesystem::copy_file(CODESEER_PROGRAM, Program()); }

void CodeseerSandbox::SetDetectorControl(const nlohmann::json& control) const {
  std::filesystem::create_directories(Dir() / "ovra_model");
  std::ofstream(Dir() / "ovra_model" / "ovra_test_control.json") << control.dump();
}

std::filesystem::path CodeseerSandbox::Save(const std::string& name, const cv::Mat& image) const {
  const std::filesystem::path path = Dir() / name;
  if (!cv::imwrite(path.string(), image)) throw std::runtime_error("cannot write " + path.string());
  return path;
}

ProgramRun CodeseerSandbox::Run(const std::vector<std::string>& arguments) const {
  return RunProgram(Program(), arguments, Dir());
}

// Concatenates every file in the log folder in directory-iteration order, which has no fixed
// order. Without a log folder the result is empty.
std::string CodeseerSandbox::DetectorLog() const {
  std::string log;
  if (!std::filesystem::is_directory(Dir() / "log")) return log;
  for (const auto& entry : std::filesystem::directory_iterator(Dir() / "log")) log += ReadFile(entry.path());
  return log;
}

}  // namespace codeseer_test
