// Image transfers end to end: scans by native, memory and file transfer
// write their pages with the expected names, formats and pixels (the
// virtual source's page pattern), failures end the task with their text,
// and the DSM's journal shows every image handle freed.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../module/twain/bmp_test_reader.h"
#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using module::twain::testing::FirstPatternMismatch;
using module::twain::testing::ReadBmp;
using tools::test_host::HelperSession;

constexpr const char* kSession = "twain-session-1";

bool IsTerminal(const json& task) {
  const std::string status = task.value("status", "");
  return status == "completed" || status == "failed" || status == "cancelled";
}

json Page(int width, int height, int bit_depth, json extra = json::object()) {
  json page = {{"width", width}, {"height", height}, {"bit_depth", bit_depth}};
  page.update(extra);
  return page;
}

json Setting(const std::string& cap, const std::string& value) {
  return json{{"cap", cap}, {"value", value}};
}

// A helper with one open session of the scenario's source "Camera" (id 1),
// which posts MSG_XFERREADY once enabled.
class ScanTransfersEndToEnd : public ::testing::Test {
 protected:
  void Open(const json& source_fields, const json& faults = json::array()) {
    json source = ScenarioSource("Camera", 1);
    source["events"] = {"MSG_XFERREADY"};
    source.update(source_fields);
    color_palettes_.clear();
    for (const json& page : source.value("pages", json::array())) {
      const bool color = page.value("palette", "gray") == "color";
      color_palettes_.insert(color_palettes_.end(), page.value("repeat", 1), color);
    }
    folder_.SetScenario({{"sources", {source}}, {"faults", faults}});
    session_ = folder_.Start();
    ASSERT_NE(session_, nullptr);
    const json opened = Request(*session_, "twain.open", {{"source_id", "twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
  }

  // Runs one scan to its end; the final task.
  json ScanToEnd(json params = json::object()) {
    params["session_id"] = kSession;
    const json accepted = Request(*session_, "twain.scan", params);
    EXPECT_EQ(accepted["code"], 0) << accepted.dump();
    const std::string task_id = accepted["data"].value("task_id", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    json task;
    while (std::chrono::steady_clock::now() < deadline) {
      task = Request(*session_, "twain.scan_get", {{"task_id", task_id}})["data"]["task"];
      if (IsTerminal(task)) return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "task " << task_id << " stopped at " << task.dump();
    return task;
  }

  fs::path TaskPages(const std::string& task_id) const {
    return folder_.WorkFolder() / "tasks" / "twain" / task_id / "pages";
  }

  // Every page of the task is a BMP holding the colours of the pattern of
  // its page number (through the palette its source page was given), and
  // its asset describes it.
  void ExpectBmpPages(const json& task) const {
    int page = 0;
    for (const json& asset : task["assets"]) {
      ++page;
      SCOPED_TRACE("page " + std::to_string(page));
      const fs::path path = fs::u8path(asset["path"].get<std::string>());
      EXPECT_EQ(asset["asset_id"], "asset-twain-page-" + FormatPage(page));
      EXPECT_EQ(asset["kind"], "twain_scan_page");
      EXPECT_EQ(asset["content_type"], "image/bmp");
      EXPECT_EQ(asset["size"], fs::file_size(path));
      const auto image = ReadBmp(path);
      ASSERT_TRUE(image.has_value());
      const std::size_t scripted = std::min<std::size_t>(page, color_palettes_.size());
      const bool color = scripted != 0 && color_palettes_[scripted - 1];
      EXPECT_EQ(FirstPatternMismatch(*image, page, color), "");
    }
  }

  static std::string FormatPage(int page) {
    std::string text = std::to_string(page);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
  }

  // Ends the helper so that the DSM is closed, and checks the image and
  // container handles it handed out against those that came back.
  void ExpectEveryHandleFreed() {
    ASSERT_TRUE(session_->CloseAndWait().has_value());
    json totals;
    for (const json& call : folder_.JournalCalls()) {
      if (call.value("msg", "") == "MSG_CLOSEDSM" && call.contains("memory")) totals = call["memory"];
    }
    ASSERT_TRUE(totals.is_object()) << "no MSG_CLOSEDSM in the journal";
    for (const char* kind : {"image", "container"}) {
      EXPECT_EQ(totals[kind]["allocated"], totals[kind]["freed"]) << kind << ": " << totals.dump();
    }
  }

  // The journal's calls of one data argument type, in order.
  std::vector<json> Calls(const std::string& dat) const {
    std::vector<json> calls;
    for (const json& call : folder_.JournalCalls()) {
      if (call.value("dat", "") == dat) calls.push_back(call);
    }
    return calls;
  }

  // A file path in the test's folder, `length` bytes long with its extension.
  std::string PathOfLength(std::size_t length, const std::string& extension) const {
    const std::string folder = folder_.path().u8string() + "\\";
    return folder + std::string(length - folder.size() - extension.size(), 'p') + extension;
  }

  ProgramFolder folder_{"scanmule_xfer"};
  std::unique_ptr<HelperSession> session_;
  // Per scripted page (repeats included): drawn with the "color" palette.
  std::vector<bool> color_palettes_;
};

TEST_F(ScanTransfersEndToEnd, NativePagesCarryTheSourcesPixels) {
  Open({{"pages",
         {Page(40, 20, 24), Page(33, 17, 32, {{"top_down", true}, {"bitfields", true}}),
          Page(45, 12, 8), Page(21, 9, 4, {{"palette", "color"}}), Page(19, 11, 1)}}});
  const json task = ScanToEnd({{"output_format", "png"}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["message"], "TWAIN scan completed");
  EXPECT_EQ(task["progress"], 100);
  EXPECT_EQ(task["page_count"], 5);
  EXPECT_EQ(task["current_page"], 5);
  EXPECT_EQ(task["output_format"], "bmp");  // native pages are BMP whatever was asked
  const fs::path pages = TaskPages("twain-scan-1");
  ASSERT_EQ(task["output_paths"].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fs::u8path(task["output_paths"][i].get<std::string>()),
              pages / ("twain-page-00" + std::to_string(i + 1) + ".bmp"));
  }
  EXPECT_EQ(task["output_path"], task["output_paths"][0]);
  EXPECT_EQ(task["last_page_path"], task["output_paths"][4]);
  ExpectBmpPages(task);

  // One MSG_ENDXFER per page; the handle of each image is freed before it.
  const std::vector<json> ends = Calls("DAT_PENDINGXFERS");
  ASSERT_GE(ends.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ends[i]["msg"], "MSG_ENDXFER");
    EXPECT_EQ(ends[i]["count"], 4 - static_cast<int>(i));
    EXPECT_EQ(ends[i]["handles_out"], 0) << ends[i].dump();
  }
  const std::string trace =
      ReadFileText(folder_.TracePath(session_->process().id()));
  EXPECT_THAT(trace, HasSubstr("worker.native_transfer.begin source=twain:Camera:1 task=twain-scan-1"));
  EXPECT_THAT(trace, HasSubstr("worker.native_transfer.end source=twain:Camera:1 task=twain-scan-1 rc=6"));
  ExpectEveryHandleFreed();
}

TEST_F(ScanTransfersEndToEnd, MemoryPagesAreAssembledFromStrips) {
  Open({{"pages", {Page(50, 30, 24), Page(20, 10, 8), Page(17, 5, 1)}},
        {"memory", {{"preferred", 4096}, {"rows_per_strip", 7}}}});
  const fs::path requested = folder_.path() / "out" / "batch.png";
  const json task =
      ScanToEnd({{"transfer_mechanism", "memory"},
                 {"capabilities", {Setting("ICAP_XFERMECH", "memory")}},
                 {"output_path", requested.u8string()}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["transfer_mechanism"], "memory");
  ASSERT_EQ(task["output_paths"].size(), 3u);
  EXPECT_EQ(fs::u8path(task["output_paths"][0].get<std::string>()), folder_.path() / "out" / "batch.bmp");
  EXPECT_EQ(fs::u8path(task["output_paths"][1].get<std::string>()),
            folder_.path() / "out" / "batch_page_002.bmp");
  EXPECT_EQ(fs::u8path(task["output_paths"][2].get<std::string>()),
            folder_.path() / "out" / "batch_page_003.bmp");
  ExpectBmpPages(task);

  // The source's preferred 4096 bytes are raised to 64 KiB; the first image
  // comes in strips of 7 rows.
  const std::vector<json> strips = Calls("DAT_IMAGEMEMXFER");
  ASSERT_FALSE(strips.empty());
  for (const json& strip : strips) EXPECT_EQ(strip["buffer_length"], 65536);
  EXPECT_EQ(strips[0]["rows"], 7);
  EXPECT_EQ(strips[0]["flags"], 9);
  ExpectEveryHandleFreed();
}

// An image the source ends early keeps blank rows where no strip came,
// never the rows of the page before it.
TEST_F(ScanTransfersEndToEnd, RowsAnImageNeverReceivedStayBlank) {
  Open({{"pages", {Page(20, 14, 24, {{"repeat", 2}})}},
        {"memory", {{"rows_per_strip", 7}}}},
       // Each page comes in two strips; the second page ends after its first.
       json::array({{{"dat", "DAT_IMAGEMEMXFER"}, {"occurrence", 3}, {"after_call", true},
                     {"rc", "TWRC_XFERDONE"}}}));
  const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  ASSERT_EQ(task["assets"].size(), 2u);
  const auto first = ReadBmp(fs::u8path(task["assets"][0]["path"].get<std::string>()));
  const auto second = ReadBmp(fs::u8path(task["assets"][1]["path"].get<std::string>()));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(FirstPatternMismatch(*first, 1), "");
  for (std::int32_t y = 7; y < second->rows(); ++y) {
    for (std::int32_t x = 0; x < second->width; ++x) {
      const auto pixel = second->Color(x, y);
      ASSERT_EQ(pixel.red + pixel.green + pixel.blue, 0) << "row " << y << " column " << x;
    }
  }
}

// Every kind of page that a BMP holds comes out as the source drew it by
// either transfer. Among them: a row wider than the strip buffer of the
// images before it (the buffer must grow for it) and pages larger than one
// 256 KB write block.
TEST_F(ScanTransfersEndToEnd, NativeAndMemoryTransfersGiveTheSamePicture) {
  Open({{"pages",
         {Page(37, 9, 8, {{"palette", "color"}}), Page(21, 9, 4), Page(23, 7, 4, {{"palette", "color"}}),
          Page(45, 12, 8), Page(19, 11, 1), Page(40, 20, 24), Page(33, 17, 32), Page(30000, 3, 24),
          Page(300, 400, 24)}},
        {"memory", {{"preferred", 1048576}}}});
  for (const char* mechanism : {"native", "memory"}) {
    SCOPED_TRACE(mechanism);
    const json task = ScanToEnd({{"transfer_mechanism", mechanism},
                                 {"capabilities", {Setting("ICAP_XFERMECH", mechanism)}}});
    EXPECT_EQ(task["status"], "completed") << task.dump();
    EXPECT_EQ(task["page_count"], 9);
    ExpectBmpPages(task);
  }
  // The memory transfer asked for the palette of each palette page, in
  // state 6, before its strips.
  std::vector<int> palette_sizes;
  for (const json& call : Calls("DAT_PALETTE8")) {
    EXPECT_EQ(call["rc"], "TWRC_SUCCESS") << call.dump();
    palette_sizes.push_back(call.value("num_colors", 0));
  }
  EXPECT_EQ(palette_sizes, (std::vector<int>{256, 16}));
  ExpectEveryHandleFreed();
}

// A source that learns a page's length only while scanning it (ImageLength
// -1) gets pages of the rows it sent.
TEST_F(ScanTransfersEndToEnd, MemoryPagesOfUnknownLengthHoldTheRowsSent) {
  Open({{"pages", {Page(25, 13, 24, {{"unknown_length", true}}),
                   Page(31, 5, 8, {{"unknown_length", true}, {"palette", "color"}}),
                   Page(17, 30, 24, {{"unknown_length", true}})}},
        {"memory", {{"rows_per_strip", 4}}}});
  const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  ASSERT_EQ(task["assets"].size(), 3u);
  ExpectBmpPages(task);
  const std::int32_t heights[] = {13, 5, 30};
  for (int i = 0; i < 3; ++i) {
    const auto image = ReadBmp(fs::u8path(task["assets"][i]["path"].get<std::string>()));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height, -heights[i]) << "page " << i + 1;
  }
  for (const json& info : Calls("DAT_IMAGEINFO")) EXPECT_EQ(info["height"], -1);
}

// 16-bit grey and 48-bit colour fit no BMP (nor a native transfer's DIB):
// the scan is refused from the image's description, before its strips.
TEST_F(ScanTransfersEndToEnd, DepthsNoPageFileHoldsAreRefusedBeforeTheirStrips) {
  for (const int depth : {16, 48}) {
    SCOPED_TRACE(depth);
    session_.reset();
    Open({{"pages", {Page(10, 10, depth)}}});
    const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}});
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_EQ(task["message"], "unsupported TWAIN memory bit depth: " + std::to_string(depth));
    EXPECT_EQ(task["page_count"], 0);
    EXPECT_TRUE(Calls("DAT_IMAGEMEMXFER").empty());
    const json closed = Request(*session_, "twain.close", {{"session_id", kSession}});
    EXPECT_EQ(closed["code"], 0) << closed.dump();
  }
}

TEST_F(ScanTransfersEndToEnd, FileTransferPagesAreWrittenByTheSource) {
  Open({{"pages", {Page(30, 10, 24, {{"repeat", 2}})}}});
  const fs::path out = folder_.path() / "files";
  const json task = ScanToEnd({{"transfer_mechanism", "file"},
                               {"capabilities", {Setting("ICAP_XFERMECH", "file"),
                                                 Setting("ICAP_IMAGEFILEFORMAT", "png")}},
                               {"output_dir", out.u8string()},
                               {"output_format", "png"}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["output_format"], "png");
  ASSERT_EQ(task["assets"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const json& asset = task["assets"][i];
    const fs::path path = out / ("twain-page-00" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(fs::u8path(asset["path"].get<std::string>()), path);
    EXPECT_EQ(asset["content_type"], "image/png");
    EXPECT_EQ(asset["size"], fs::file_size(path));
    EXPECT_GT(asset["size"].get<std::uint64_t>(), 0u);
  }
  const std::vector<json> transfers = Calls("DAT_IMAGEFILEXFER");
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(fs::u8path(transfers[1]["file"].get<std::string>()), out / "twain-page-002.png");
  EXPECT_EQ(transfers[1]["format"], "TWFF_PNG");
  ExpectEveryHandleFreed();
}

// On a disk whose clock has not moved on since the page's file was made,
// the page the source wrote is told from the empty file by its size.
TEST_F(ScanTransfersEndToEnd, AFileTransferPageWrittenWithinOneClockTickCounts) {
  Open({{"pages", {Page(8, 8, 24)}}},
       json::array({{{"dat", "DAT_IMAGEFILEXFER"}, {"keep_file_time", true}}}));
  const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "file")}}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  ASSERT_EQ(task["assets"].size(), 1u);
  ExpectBmpPages(task);
}

TEST_F(ScanTransfersEndToEnd, FileTransferInBmpFormatKeepsThePattern) {
  Open({{"pages", {Page(23, 14, 8)}}});
  const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "file"),
                                                 Setting("ICAP_IMAGEFILEFORMAT", "bmp")}}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["transfer_mechanism"], "file");
  ASSERT_EQ(task["assets"].size(), 1u);
  EXPECT_EQ(fs::u8path(task["assets"][0]["path"].get<std::string>()),
            TaskPages("twain-scan-1") / "twain-page-001.bmp");
  ExpectBmpPages(task);
}

TEST_F(ScanTransfersEndToEnd, FileTransferPathsOf255AnsiBytesFitTheSetup) {
  Open({{"pages", {Page(8, 8, 24)}}});
  const std::string path = PathOfLength(255, ".bmp");
  const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "file")}},
                               {"output_path", path}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["output_paths"], json::array({path}));
  ExpectBmpPages(task);
}

TEST_F(ScanTransfersEndToEnd, FailuresEndTheTaskAndReturnTheSource) {
  struct FailureCase {
    const char* name;
    json params;
    json pages;
    json fault;
    std::string message_prefix;
    std::size_t pages_kept;
  };
  const FailureCase cases[] = {
      {"null native handle", json::object(), {Page(10, 10, 24)},
       {{"dat", "DAT_IMAGENATIVEXFER"}, {"null_handle", true}},
       "TWAIN_SOURCE_COMMUNICATION_FAILURE: empty DIB handle", 0},
      {"handle that cannot be locked", json::object(), {Page(10, 10, 24, {{"repeat", 2}})},
       {{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 2}, {"unlockable_handle", true}},
       "DSM_MemLock failed", 1},
      // A page file of the previous case lies where this page would go.
      {"file transfer without a written file",
       {{"capabilities", {Setting("ICAP_XFERMECH", "file")}}},
       {Page(10, 10, 24)}, {{"dat", "DAT_IMAGEFILEXFER"}, {"skip_file_write", true}},
       "TWAIN file transfer wrote no page file: path=", 0},
      {"palette the source cannot give", {{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}},
       {Page(10, 10, 8, {{"palette", "color"}})},
       {{"dat", "DAT_PALETTE8"}, {"rc", "TWRC_FAILURE"}, {"cc", "TWCC_BUMMER"}},
       "get TWAIN palette failed: status_rc=", 0},
      {"native transfer failure", json::object(), {Page(10, 10, 24)},
       {{"dat", "DAT_IMAGENATIVEXFER"}, {"rc", "TWRC_FAILURE"}, {"cc", "TWCC_PAPERJAM"}},
       "TWAIN native transfer failed: status_rc=", 0},
      {"page path of 256 ANSI bytes",
       {{"capabilities", {Setting("ICAP_XFERMECH", "file")}},
        {"output_path", PathOfLength(256, ".bmp")}},
       {Page(10, 10, 24)}, json::object(), "TWAIN output path is too long", 0},
      {"page folder that cannot be made",
       {{"output_path", (folder_.path() / "scenario.json" / "pages" / "scan.bmp").u8string()}},
       {Page(10, 10, 24)}, json::object(),
       "create TWAIN output directory failed: path=" +
           (folder_.path() / "scenario.json" / "pages").u8string() + ", errno=",
       0},
      // Refused from its image info, before a raster of 6 GiB is asked for.
      {"memory image too large for a BMP", {{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}},
       {Page(40000, 40000, 32)}, json::object(), "TWAIN memory image is too large for a BMP file", 0},
      // Its first row alone would not fit.
      {"memory row of unknown length too large for a BMP",
       {{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}},
       {Page(1100000000, 10, 32, {{"unknown_length", true}})}, json::object(),
       "TWAIN memory image is too large for a BMP file", 0},
      {"native DIB larger than its memory block", json::object(), {Page(40, 20, 24)},
       {{"dat", "DAT_IMAGENATIVEXFER"}, {"short_dib", true}},
       "native DIB is larger than its memory block", 0},
      {"memory image done without data", {{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}},
       {Page(10, 10, 24)},
       {{"dat", "DAT_IMAGEMEMXFER"}, {"occurrence", 1}, {"rc", "TWRC_XFERDONE"}},
       "TWAIN memory transfer returned empty image data", 0},
      // Source fields in place of the pages: three strips in a row without data.
      {"memory strips without data", {{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}},
       {{"pages", {Page(10, 10, 24)}}, {"memory", {{"empty_strips", 3}}}}, json::object(),
       "TWAIN memory transfer made no progress", 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    Open(c.pages.is_object() ? c.pages : json{{"pages", c.pages}},
         c.fault.empty() ? json::array() : json::array({c.fault}));
    const json task = ScanToEnd(c.params);
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_THAT(task["message"].get<std::string>(), StartsWith(c.message_prefix));
    EXPECT_EQ(task["error"], task["message"]);
    EXPECT_EQ(task["assets"].size(), c.pages_kept);
    // The source is back in state 4: the session closes normally.
    const json closed = Request(*session_, "twain.close", {{"session_id", kSession}});
    EXPECT_EQ(closed["code"], 0) << closed.dump();
    ExpectEveryHandleFreed();
  }
}

// A page's file is made before its image comes; an image that never comes
// (cancelled, failed, not written, or written by a file-transfer source
// that then did not finish it) leaves no file behind, and the pages before
// it stay: the folder holds exactly the pages the task lists. The task's
// message says when what the source wrote was removed.
TEST_F(ScanTransfersEndToEnd, PagesThatNeverCameLeaveNoFileBehind) {
  const json file = {{"capabilities", {Setting("ICAP_XFERMECH", "file")}}};
  const json memory = {{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}};
  const auto second_file_page = [](const json& answer) {
    json fault = {{"dat", "DAT_IMAGEFILEXFER"}, {"occurrence", 2}};
    fault.update(answer);
    return fault;
  };
  struct Case {
    const char* name;
    json params;
    json fault;
    const char* status;
    std::size_t pages_kept;
    bool written = false;  // the source wrote to the page's file
  };
  const Case cases[] = {
      {"file page cancelled by the source", file,
       second_file_page({{"rc", "TWRC_CANCEL"}}), "completed", 1},
      {"file page written, then cancelled", file,
       second_file_page({{"after_call", true}, {"rc", "TWRC_CANCEL"}}), "completed", 1, true},
      {"file page failed", file,
       second_file_page({{"rc", "TWRC_FAILURE"}, {"cc", "TWCC_PAPERJAM"}}),
       "failed", 1},
      {"file page written, then failed", file,
       second_file_page({{"after_call", true}, {"rc", "TWRC_FAILURE"}, {"cc", "TWCC_PAPERJAM"}}),
       "failed", 1, true},
      {"file page cut short", file, second_file_page({{"cut_file_write", 100}}), "failed", 1, true},
      {"file page not written", file, second_file_page({{"skip_file_write", true}}),
       "failed", 1},
      {"file page setup refused", file,
       {{"dat", "DAT_SETUPFILEXFER"}, {"msg", "MSG_SET"}, {"occurrence", 2},
        {"rc", "TWRC_FAILURE"}},
       "failed", 1},
      {"native handle that cannot be locked", json::object(),
       {{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 2}, {"unlockable_handle", true}},
       "failed", 1},
      {"memory image done without data", memory,
       {{"dat", "DAT_IMAGEMEMXFER"}, {"occurrence", 1}, {"rc", "TWRC_XFERDONE"}}, "failed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    Open({{"pages", {Page(10, 10, 24, {{"repeat", 2}})}}}, json::array({c.fault}));
    const fs::path out = folder_.path() / "out" / c.name;
    json params = c.params;
    params["output_dir"] = out.u8string();
    const json task = ScanToEnd(params);
    EXPECT_EQ(task["status"], c.status) << task.dump();
    ASSERT_EQ(task["assets"].size(), c.pages_kept) << task.dump();
    ExpectBmpPages(task);
    const std::string removal = "the unfinished page file was removed: path=" +
                                (out / "twain-page-002.bmp").u8string() + ", size=";
    if (c.written) {
      EXPECT_THAT(task["message"].get<std::string>(), HasSubstr("; " + removal)) << task.dump();
    } else {
      EXPECT_THAT(task["message"].get<std::string>(), Not(HasSubstr(removal))) << task.dump();
    }

    std::vector<fs::path> listed;
    for (const json& path : task["output_paths"]) {
      listed.push_back(fs::u8path(path.get<std::string>()));
    }
    std::vector<fs::path> present;
    for (const auto& entry : fs::directory_iterator(out)) {
      present.push_back(entry.path());
      EXPECT_NE(entry.file_size(), 0u) << entry.path();
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, listed);
  }
}

TEST_F(ScanTransfersEndToEnd, ACancelBetweenImagesEndsTheTransfer) {
  // MSG_ENDXFER after the first page is slow, so the cancel waits in the
  // host queue and runs between the images.
  Open({{"pages", {Page(12, 8, 24, {{"repeat", 3}})}}},
       json::array({{{"dat", "DAT_PENDINGXFERS"}, {"msg", "MSG_ENDXFER"}, {"occurrence", 1},
                     {"delay_ms", 1500}}}));
  const json accepted = Request(*session_, "twain.scan", {{"session_id", kSession}});
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         Request(*session_, "twain.scan_get", {{"task_id", "twain-scan-1"}})["data"]["task"]
                 .value("page_count", 0) < 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const json cancelled = Request(*session_, "twain.scan_cancel", {{"task_id", "twain-scan-1"}});
  EXPECT_EQ(cancelled["code"], 0) << cancelled.dump();
  const json task = ScanToEnd();  // the next scan starts once the first has ended
  const json first = Request(*session_, "twain.scan_get", {{"task_id", "twain-scan-1"}})["data"]["task"];
  EXPECT_EQ(first["status"], "cancelled") << first.dump();
  EXPECT_EQ(first["message"], "cancelled");
  EXPECT_EQ(first["page_count"], 1);
  EXPECT_EQ(task["status"], "completed") << task.dump();
  // No image was asked for between the cancel's MSG_DISABLEDS and the next
  // scan's MSG_ENABLEDS.
  std::vector<std::string> after_first_page;
  bool seen_end = false;
  for (const json& call : folder_.JournalCalls()) {
    const std::string msg = call.value("msg", "");
    if (msg == "MSG_ENDXFER") seen_end = true;
    if (!seen_end) continue;
    if (msg == "MSG_ENABLEDS") break;
    const std::string dat = call.value("dat", "");
    if (dat != "DAT_EVENT" && dat != "DAT_CAPABILITY" && dat != "DAT_STATUS") {
      after_first_page.push_back(dat + "/" + msg);
    }
  }
  EXPECT_THAT(after_first_page, ::testing::Not(::testing::Contains("DAT_IMAGENATIVEXFER/MSG_GET")));
  ASSERT_FALSE(after_first_page.empty());
  EXPECT_EQ(after_first_page.back(), "DAT_USERINTERFACE/MSG_DISABLEDS");
  ExpectEveryHandleFreed();
}

TEST_F(ScanTransfersEndToEnd, TwoStripsWithoutDataAreWaitedOut) {
  Open({{"pages", {Page(10, 10, 24)}}, {"memory", {{"empty_strips", 2}}}});
  const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "memory")}}});
  EXPECT_EQ(task["status"], "completed") << task.dump();
  ExpectBmpPages(task);
}

TEST_F(ScanTransfersEndToEnd, FileTransferPagesAreNamedAndTypedForTheirFormat) {
  struct FormatCase {
    const char* format;
    const char* extension;
    const char* content_type;
  };
  const FormatCase cases[] = {
      {"TWFF_PDF", ".pdf", "application/pdf"},
      {"TWFF_TIFFMULTI", ".tiff", "image/tiff"},
      {"TWFF_JP2", ".jp2", "image/jp2"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    session_.reset();
    // The source's current file format names the pages of a no-UI scan.
    Open({{"pages", {Page(10, 10, 24)}},
          {"capabilities",
           {{{"cap", "ICAP_XFERMECH"}, {"container", "enumeration"},
             {"values", {"TWSX_NATIVE", "TWSX_FILE"}}, {"current", "TWSX_FILE"}},
            {{"cap", "ICAP_IMAGEFILEFORMAT"}, {"container", "enumeration"},
             {"values", {"TWFF_BMP", "TWFF_PDF", "TWFF_TIFFMULTI", "TWFF_JP2"}},
             {"current", c.format}}}}});
    const fs::path out = folder_.path() / (std::string("out_") + c.format);
    const json task = ScanToEnd({{"output_dir", out.u8string()}});
    EXPECT_EQ(task["status"], "completed") << task.dump();
    ASSERT_EQ(task["assets"].size(), 1u);
    const fs::path page = out / (std::string("twain-page-001") + c.extension);
    EXPECT_EQ(fs::u8path(task["assets"][0]["path"].get<std::string>()), page);
    EXPECT_EQ(task["assets"][0]["content_type"], c.content_type);
    EXPECT_TRUE(fs::is_regular_file(page));
  }
}

TEST_F(ScanTransfersEndToEnd, FilePathsTheCodePageCannotHoldFailBeforeTheTransfer) {
  // Best fit would make "Paweł" "Pawel" (another file) and a fullwidth
  // "．．／" a "../" (another folder).
  for (const std::string name : {"Pawe\xC5\x82.bmp", "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8F" "escaped.bmp"}) {
    session_.reset();
    Open({{"pages", {Page(10, 10, 24)}}});
    const fs::path inner = folder_.path() / "inner";
    const std::string path = inner.u8string() + "\\" + name;
    const json task = ScanToEnd({{"capabilities", {Setting("ICAP_XFERMECH", "file")}},
                                 {"output_path", path}});
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_EQ(task["message"],
              "TWAIN output path cannot be represented in the ANSI code page: " + path);
    EXPECT_TRUE(Calls("DAT_SETUPFILEXFER").empty());
    EXPECT_FALSE(fs::exists(inner / "Pawel.bmp"));
    EXPECT_FALSE(fs::exists(folder_.path() / "escaped.bmp"));
  }
}

TEST_F(ScanTransfersEndToEnd, ASourceThatCancelsTheFirstImageCancelsTheScan) {
  Open({{"pages", {Page(12, 8, 24, {{"repeat", 2}})}}},
       json::array({{{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 1}, {"rc", "TWRC_CANCEL"}}}));
  const json task = ScanToEnd();
  EXPECT_EQ(task["status"], "cancelled") << task.dump();
  EXPECT_EQ(task["message"], "TWAIN scan cancelled by source");
  EXPECT_EQ(task["page_count"], 0);
  ExpectEveryHandleFreed();
}

TEST_F(ScanTransfersEndToEnd, ASourceThatCancelsLaterImagesStillCompletes) {
  Open({{"pages", {Page(12, 8, 24, {{"repeat", 3}})}}},
       json::array({{{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 2}, {"rc", "TWRC_CANCEL"}}}));
  const json task = ScanToEnd();
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["page_count"], 1);
  ExpectBmpPages(task);
  ExpectEveryHandleFreed();
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
