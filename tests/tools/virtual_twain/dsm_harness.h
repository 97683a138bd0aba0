#pragma once

// Drives the virtual DSM in-process, as an application would: loads the
// "good" fixture's TWAINDSM.dll with a scenario and a journal of its own,
// owns a window for the source's events, and reads the journal back.

#include <windows.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/twain_defs.h"
#include "temp_folder/temp_folder.h"

namespace virtual_twain_test {

namespace tw = editor::module::twain;

class DsmHarness {
 public:
  explicit DsmHarness(const nlohmann::json& scenario, const char* variant = "good");
  ~DsmHarness();
  DsmHarness(const DsmHarness&) = delete;
  DsmHarness& operator=(const DsmHarness&) = delete;

  tw::TW_UINT16 Call(tw::TW_IDENTITY* dest, tw::TW_UINT32 dg, tw::TW_UINT16 dat, tw::TW_UINT16 msg, void* data);

  // DAT_PARENT / MSG_OPENDSM with the harness window; the application
  // identity asks for DF_APP2.
  tw::TW_UINT16 OpenDsm();
  // MSG_OPENDS by product name; the identity as the DSM filled it.
  tw::TW_UINT16 OpenSource(const std::string& product_name, tw::TW_IDENTITY* source);
  // DAT_STATUS of the source (null: of the DSM).
  tw::TW_UINT16 Condition(tw::TW_IDENTITY* source);
  // MSG_ENABLEDS without UI (or with it).
  tw::TW_UINT16 Enable(tw::TW_IDENTITY* source, bool show_ui = false);
  // Pumps this thread's messages through MSG_PROCESSEVENT until the source
  // claims one with a TWAIN message other than MSG_NULL; MSG_NULL on time-out.
  tw::TW_UINT16 WaitForEvent(tw::TW_IDENTITY* source, DWORD timeout_ms = 5000);

  // Rewrites the scenario file (the DSM reads it again at MSG_GETFIRST).
  void WriteScenario(const nlohmann::json& scenario);
  std::vector<nlohmann::json> Journal() const;
  // The journal's "call" lines for one DAT (and MSG when given).
  std::vector<nlohmann::json> Calls(const char* dat, const char* msg = nullptr) const;
  std::wstring TempPath(const wchar_t* name) const;

  tw::TW_IDENTITY app{};
  HWND window = nullptr;

 private:
  editor::tools::TempFolder folder_{"vdsm"};
  HMODULE dll_ = nullptr;
  tw::DSMENTRYPROC entry_ = nullptr;
};

// The fixture folder of a variant.
std::wstring FixtureFolder(const char* variant);

}  // namespace virtual_twain_test
