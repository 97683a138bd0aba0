/*
 * Loads a fixture's TWAINDSM.dll into the test process and forwards TWAIN triplets to its
 * DSM_Entry with a fixed application identity. The constructor writes the scenario into a temp
 * folder that belongs to this harness, and it points VIRTUAL_TWAIN_SCENARIO and
 * VIRTUAL_TWAIN_JOURNAL at that folder before it loads the DLL. The destructor unloads the DLL and
 * clears both variables. Thin helpers wrap the common triplets, and WaitForEvent pumps this
 * thread's messages through MSG_PROCESSEVENT. Journal and Calls parse the JSON-lines journal found
 * in the same folder, so a test reads back what its own harness recorded.
 */
#include "dsm_harness.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace virtual_twain_test {
namespace {

using namespace editor::module::twain;

// Converts in two passes: the first call, with a null buffer, returns the number of wide
// characters needed, and the second fills a string of exactly that size. An empty input, or one
// the call rejects, yields length 0 and so an empty string.
std::wstring Widen(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Zeroes all 34 bytes and then copies at most 33, so the field always ends in a NUL; a
// 40-character text keeps only its first 33 characters.
void CopyText(char (&field)[34], const char* text) {
  std::memset(field, 0, sizeof(field));
  std::strncpy(field, text, sizeof(field) - 1);
}

}  // namespace

// Joins the build-time VIRTUAL_TWAIN_DIR with the variant, so "good" becomes
// VIRTUAL_TWAIN_DIR/good.
std::wstring FixtureFolder(const char* variant) { return Widen(VIRTUAL_TWAIN_DIR) + L"/" + Widen(variant); }

DsmHarness::DsmHarness(const nlohmann::json& scenario, const char* variant) {
  // The scenario file and both environment variables are in place before LoadLibraryW, so they
  // already exist when the DLL is loaded and on every later DSM_Entry call.
  WriteScenario(scenario);
  SetEnvironmentVariableW(L"VIRTUAL_TWAIN_SCENARIO", TempPath(L"scenario.json").c_str());
  SetEnvironmentVariableW(L"VIRTUAL_TWAIN_JOURNAL", TempPath(L"journal.jsonl").c_str());
  dll_ = LoadLibraryW((FixtureFolder(variant) + L"/TWAINDSM.dll").c_str());
  // entry_ stays null when the DLL or its DSM_Entry export is missing. The EXPECT below records
  // this without stopping the test, and Call then answers TWRC_FAILURE instead of jumping through
  // a null pointer.
  if (dll_ != nullptr) entry_ = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dll_, "DSM_Entry")));
  EXPECT_NE(entry_, nullptr) << "cannot load the virtual DSM of fixture " << variant;
  // A hidden 1x1 popup without a parent; its handle is passed to MSG_OPENDSM and becomes hParent
  // of the source UI. If creation fails, window stays null and the destructor skips it.
  window = CreateWindowExW(0, L"STATIC", L"virtual dsm test", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

  app.Version.MajorNum = 1;
  CopyText(app.Version.Info, "tests");
  app.ProtocolMajor = TWON_PROTOCOLMAJOR;
  app.ProtocolMinor = TWON_PROTOCOLMINOR;
  // DF_APP2 asks for the version-2 behaviour; after MSG_OPENDSM the tests inspect the same field
  // for DF_DSM2.
  app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  CopyText(app.Manufacturer, "Tests");
  CopyText(app.ProductFamily, "Tests");
  CopyText(app.ProductName, "Virtual DSM tests");
}

DsmHarness::~DsmHarness() {
  if (dll_ != nullptr) FreeLibrary(dll_);
  if (window != nullptr) DestroyWindow(window);
  // A null value deletes the variable, so a later harness in the same process starts without this
  // one's paths.
  SetEnvironmentVariableW(L"VIRTUAL_TWAIN_SCENARIO", nullptr);
  SetEnvironmentVariableW(L"VIRTUAL_TWAIN_JOURNAL", nullptr);
}

TW_UINT16 DsmHarness::Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  // Passes the address of the member app each time, so anything the DSM writes into the
  // application identity stays visible to the test.
  return entry_ == nullptr ? TWRC_FAILURE : entry_(&app, dest, dg, dat, msg, data);
}

// DAT_PARENT takes the address of the window handle, not the handle itself.
TW_UINT16 DsmHarness::OpenDsm() { return Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window); }

TW_UINT16 DsmHarness::OpenSource(const std::string& product_name, TW_IDENTITY* source) {
  *source = TW_IDENTITY{};
  // The identity was zeroed just before, and the copy stops one byte short of the field, so
  // ProductName is always NUL-terminated and every other field is zero.
  std::strncpy(source->ProductName, product_name.c_str(), sizeof(source->ProductName) - 1);
  return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, source);
}

TW_UINT16 DsmHarness::Condition(TW_IDENTITY* source) {
  TW_STATUS status{};
  // The return code is ignored; if the call fails, status stays zero-initialised and the result is
  // a ConditionCode of 0.
  Call(source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

TW_UINT16 DsmHarness::Enable(TW_IDENTITY* source, bool show_ui) {
  TW_USERINTERFACE ui{};
  ui.ShowUI = show_ui ? TW_TRUE : TW_FALSE;
  // The UI is modal exactly when it is shown.
  ui.ModalUI = ui.ShowUI;
  ui.hParent = window;
  return Call(source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

TW_UINT16 DsmHarness::WaitForEvent(TW_IDENTITY* source, DWORD timeout_ms) {
  // The deadline is fixed once at entry, so time spent in DSM calls counts against timeout_ms.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (GetTickCount64() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TW_EVENT event{};
      event.pEvent = &msg;
      // TWRC_DSEVENT means the source claimed the Windows message, so it must not be dispatched as
      // well. A claimed message that carries MSG_NULL is dropped, and the pump moves on to the
      // next one.
      if (Call(source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
        if (event.TWMessage != MSG_NULL) return event.TWMessage;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps for at most 20 ms, or until new input arrives, so the loop does not spin; with a
    // timeout of 300 ms the deadline is checked about 15 times.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return MSG_NULL;
}

void DsmHarness::WriteScenario(const nlohmann::json& scenario) {
  // A temporary stream that truncates the file and writes it in binary mode; the write is complete
  // once the stream is destroyed at the end of the statement.
  std::ofstream(std::filesystem::path(TempPath(L"scenario.json")), std::ios::binary) << scenario.dump();
}

std::vector<nlohmann::json> DsmHarness::Journal() const {
  std::vector<nlohmann::json> lines;
  // If no journal file exists yet, getline fails at once and the result is empty; a malformed line
  // makes parse throw.
  std::ifstream file(std::filesystem::path(TempPath(L"journal.jsonl")), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    // Blank lines, such as a trailing newline, are skipped rather than parsed.
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

std::vector<nlohmann::json> DsmHarness::Calls(const char* dat, const char* msg) const {
  std::vector<nlohmann::json> calls;
  for (const auto& line : Journal()) {
    // value() with a default of "" makes a line that lacks a key simply not match; a null msg
    // matches every MSG of that DAT.
    if (line.value("kind", "") == "call" && line.value("dat", "") == dat && (msg == nullptr || line.value("msg", "") == msg)) {
      calls.push_back(line);
    }
  }
  return calls;
}

std::wstring DsmHarness::TempPath(const wchar_t* name) const { return (folder_.path() / name).wstring(); }

}  // namespace virtual_twain_test
