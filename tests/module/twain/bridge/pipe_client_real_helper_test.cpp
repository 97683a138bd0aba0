// The client with the real helper program as its child: the helper and the
// virtual DSM in a folder of their own, the child inheriting the scenario,
// the journal and the work folder from this process's environment.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "test_host/program_folder.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;
using testing::kOwnArch;
using testing::ScopedEnvironmentVariable;
using testing::ScopedHelperFolder;
using tools::test_host::BuiltFilePath;
using tools::test_host::CopyIntoFolder;
namespace fs = std::filesystem;

TEST(PipeClientRealHelperTest, StatusAndListingThroughTheChild) {
  tools::test_host::TempFolder folder("pipe_client_real");
  CopyIntoFolder(BuiltFilePath(SCANMULE_EXE_PATH), folder.path(), "scanmule_" + kOwnArch + ".exe");
  const fs::path dsm_folder = kOwnArch == "x86" ? folder.path() / "x86" : folder.path();
  fs::create_directories(dsm_folder);
  for (const auto& entry : fs::directory_iterator(BuiltFilePath(VIRTUAL_TWAIN_DIR) / "good")) {
    CopyIntoFolder(entry.path(), dsm_folder);
  }
  // One source in the scenario, so the listing below must hold exactly one entry with this product
  // name.
  std::ofstream(folder.path() / "scenario.json")
      << R"({"sources":[{"product_name":"Bridge Scanner","id":4}]})";
  // The scenario, journal and work folder are set in this process's environment before the client
  // starts its child, so the child inherits all three.
  ScopedEnvironmentVariable scenario(L"VIRTUAL_TWAIN_SCENARIO",
                                     (folder.path() / "scenario.json").wstring());
  ScopedEnvironmentVariable journal(L"VIRTUAL_TWAIN_JOURNAL",
                                    (folder.path() / "journal.jsonl").wstring());
  ScopedEnvironmentVariable work(L"VEXO_TWAIN_WORK_DIR", (folder.path() / "work").wstring());
  // Points helper lookup at the temporary folder, where the helper was copied under the name
  // scanmule_<arch>.exe.
  ScopedHelperFolder helper_folder(folder.path());

  ScanmulePipeClient client(kOwnArch, "private-2.5.1");
  std::int32_t code = -1;
  std::string message;
  // The answer code and message come back through the out-parameters; success is code 0 with
  // message "ok", and the message is printed when the code check fails.
  const json status = client.Call("twain.status", json::object(), 30000, &code, &message);
  EXPECT_EQ(code, 0) << message;
  EXPECT_EQ(message, "ok");
  EXPECT_EQ(status.value("dsm_path", ""), (dsm_folder / "TWAINDSM.dll").u8string());
  EXPECT_EQ(status.value("dsm_loaded", false), true);

  const json listing = client.Call("twain.list", json::object(), 30000, &code, &message);
  EXPECT_EQ(code, 0) << message;
  ASSERT_TRUE(listing.contains("sources")) << listing.dump();
  ASSERT_EQ(listing["sources"].size(), 1u) << listing.dump();
  EXPECT_EQ(listing["sources"][0].value("product_name", ""), "Bridge Scanner");
}

}  // namespace
}  // namespace editor::module::twain
