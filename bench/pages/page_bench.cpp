// Page throughput of the helper program: it scans A4 pages at 300 dpi, 24
// bits, from the virtual DSM by native and by memory transfers, into a
// folder on disk. The DSM times each page (from the transfer-ready, or the
// previous page's end, to the page's MSG_ENDXFER) and its own calls within
// it; what is left is the helper's page path: the copy out of the DSM's
// memory, the BMP writing and the hand-off between pages. Each round then
// writes the same bytes again with plain WriteFile calls into the same
// folder, and the helper's share is printed as a ratio of that raw write.
//
//   page_bench.exe [pages (4)] [rounds (3)]
//
// Run it through bench/pages/run_pages_bench.sh.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_host/helper_session.h"
#include "test_host/program_folder.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace host = editor::tools::test_host;

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr const char* kSession = "twain-session-1";
constexpr std::size_t kWriteBlock = 256 * 1024;

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "page_bench: %s\n", text.c_str());
  std::exit(1);
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

json Request(host::HelperSession& session, const std::string& method, const json& params) {
  const std::optional<std::string> line =
      session.Request(json{{"id", "1"}, {"method", method}, {"params", params}}.dump(), 120000);
  if (!line) Fail(method + ": no response");
  const json response = json::parse(*line, nullptr, false);
  if (response.value("code", -1) != 0) Fail(method + ": " + *line);
  return response;
}

bool IsTerminal(const json& task) {
  const std::string status = task.value("status", "");
  return status == "completed" || status == "failed" || status == "cancelled";
}

// The figures of one scan.
struct Round {
  double bytes = 0;        // of the page files
  double end_to_end_s = 0; // from "twain.scan" to the task's end, as polled
  double dsm_s = 0;        // the DSM's calls within the pages
  double helper_s = 0;     // the pages less the DSM's calls
  double raw_s = 0;        // the same bytes written by WriteFile
};

// The pages' times as the DSM journalled them on each MSG_ENDXFER.
void ReadPageTimes(const fs::path& journal, int pages, Round* round) {
  std::istringstream lines(ReadText(journal));
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    const json call = json::parse(line, nullptr, false);
    if (!call.is_object() || !call.contains("page_us")) continue;
    const double page = call["page_us"].get<double>() / 1e6;
    const double dsm = call["dsm_us"].get<double>() / 1e6;
    round->dsm_s += dsm;
    round->helper_s += page - dsm;
    ++found;
  }
  if (found != pages) Fail("the journal times " + std::to_string(found) + " pages");
}

// Writes each page's bytes into a new file in its place, in WriteFile calls
// of the helper's block size; the seconds taken.
// The pages go first, so that the system is not still writing them out
// while the raw write runs.
double WriteRaw(const std::vector<fs::path>& pages) {
  std::vector<std::string> contents;
  for (const fs::path& page : pages) {
    contents.push_back(ReadText(page));
    fs::remove(page);
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const fs::path& copy = pages[i];
    const HANDLE file = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot create " + copy.string());
    const std::string& bytes = contents[i];
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      const auto count = static_cast<DWORD>(std::min(kWriteBlock, bytes.size() - done));
      if (!WriteFile(file, bytes.data() + done, count, &written, nullptr) ||
          written == 0) {
        Fail("cannot write " + copy.string());
      }
      done += written;
    }
    CloseHandle(file);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Round ScanOnce(host::HelperSession& session, const fs::path& folder, const std::string& mechanism,
               int pages, int round_number) {
  const fs::path journal = folder / "journal.jsonl";
  fs::remove(journal);
  const fs::path output = folder / (mechanism + "-" + std::to_string(round_number));
  const json params = {
      {"session_id", kSession},
      {"transfer_mechanism", mechanism},
      {"capabilities", {{{"cap", "ICAP_XFERMECH"}, {"value", mechanism}}}},
      {"output_dir", output.u8string()}};
  Round round;
  const auto start = Clock::now();
  const std::string task_id = Request(session, "twain.scan", params)["data"].value("task_id", "");
  json task;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    task = Request(session, "twain.scan_get", {{"task_id", task_id}})["data"]["task"];
  } while (!IsTerminal(task));
  round.end_to_end_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (task["status"] != "completed" || task["page_count"] != pages) {
    Fail(mechanism + " scan ended " + task.dump());
  }

  std::vector<fs::path> files;
  for (const json& path : task["output_paths"]) {
    files.push_back(fs::u8path(path.get<std::string>()));
    round.bytes += static_cast<double>(fs::file_size(files.back()));
  }
  ReadPageTimes(journal, pages, &round);
  round.raw_s = WriteRaw(files);
  fs::remove_all(output);
  return round;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (pages < 1 || rounds < 1) Fail("usage: page_bench.exe [pages] [rounds]");

  host::TempFolder folder("page_bench");
  host::LaunchOptions options;
  options.exe = host::CopyIntoFolder(host::BuiltFilePath(SCANMULE_EXE_PATH), folder.path());
  for (const auto& entry :
       fs::directory_iterator(host::BuiltFilePath(VIRTUAL_TWAIN_DIR) / "good")) {
    host::CopyIntoFolder(entry.path(), folder.path());
  }
  const json page = {{"width", kWidth}, {"height", kHeight}, {"bit_depth", 24},
                     {"resolution", 300}, {"repeat", pages}};
  const json scenario = {
      {"sources", {{{"product_name", "A4"}, {"id", 1}, {"events", {"MSG_XFERREADY"}},
                    {"pages", {page}}}}}};
  std::ofstream(folder.path() / "scenario.json", std::ios::binary) << scenario.dump();
  options.working_dir = folder.path();
  options.output = host::ChildOutput::kDiscard;
  options.env = {{"VIRTUAL_TWAIN_SCENARIO", (folder.path() / "scenario.json").u8string()},
                 {"VIRTUAL_TWAIN_JOURNAL", (folder.path() / "journal.jsonl").u8string()},
                 {"VEXO_TWAIN_WORK_DIR", (folder.path() / "work").u8string()}};
  std::string error;
  const auto session = host::HelperSession::Start(options, &error);
  if (!session) Fail(error);
  Request(*session, "twain.open", {{"source_id", "twain:A4:1"}});

  std::printf("%d pages of %d x %d px, 24-bit, to disk; median of %d rounds\n", pages, kWidth,
              kHeight, rounds);
  std::printf("%-9s %8s %12s %9s %12s %9s %11s\n", "transfer", "MB", "end-to-end", "DSM",
              "helper path", "raw", "helper/raw");
  for (const std::string mechanism : {"native", "memory"}) {
    std::vector<double> end_to_end, dsm, helper, raw, ratio;
    double megabytes = 0;
    for (int i = 1; i <= rounds; ++i) {
      const Round round = ScanOnce(*session, folder.path(), mechanism, pages, i);
      megabytes = round.bytes / 1e6;
      end_to_end.push_back(megabytes / round.end_to_end_s);
      dsm.push_back(megabytes / round.dsm_s);
      helper.push_back(megabytes / round.helper_s);
      raw.push_back(megabytes / round.raw_s);
      ratio.push_back(round.raw_s / round.helper_s);
      std::fprintf(stderr, "%s round %d: helper %.0f MB/s, raw %.0f MB/s\n", mechanism.c_str(), i,
                   helper.back(), raw.back());
    }
    std::printf("%-9s %8.1f %7.0f MB/s %4.0f MB/s %7.0f MB/s %4.0f MB/s %11.2f\n",
                mechanism.c_str(), megabytes, Median(end_to_end), Median(dsm), Median(helper),
                Median(raw), Median(ratio));
  }
  Request(*session, "twain.close", {{"session_id", kSession}});
  session->CloseAndWait();
  return 0;
}
