// A two-source scenario driven through each transfer mode, checking what
// arrives (the documented pixel pattern), the TWAIN states on the way, and
// what the journal says about it.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dsm_harness.h"

namespace virtual_twain_test {
namespace {

using namespace editor::module::twain;
using nlohmann::json;

// Alpha (listed first, so Id 1) has two pages, a memory preference of 256 and one scripted empty
// strip, and no capability list. Beta (Id 2) limits ICAP_XFERMECH and ICAP_IMAGEFILEFORMAT by
// enumeration, so a format outside BMP and PNG is refused.
json TwoSources() {
  return json::parse(R"({
    "sources": [
      {"product_name": "Alpha", "manufacturer": "Virtual Devices",
       "pages": [{"width": 33, "height": 20, "bit_depth": 24},
                 {"width": 16, "height": 8, "bit_depth": 8, "top_down": true}],
       "memory": {"preferred": 256, "empty_strips": 1}},
      {"product_name": "Beta",
       "pages": [{"width": 10, "height": 5, "bit_depth": 1}],
       "capabilities": [
         {"cap": "ICAP_XFERMECH", "container": "enumeration",
          "values": ["TWSX_NATIVE", "TWSX_FILE", "TWSX_MEMORY"]},
         {"cap": "ICAP_IMAGEFILEFORMAT", "container": "enumeration",
          "values": ["TWFF_BMP", "TWFF_PNG"]}]}
    ]})");
}

// MSG_SET of a TWTY_UINT16 one-value capability, as an application sends it.
TW_UINT16 SetUint16(DsmHarness& dsm, TW_IDENTITY* source, TW_UINT16 cap, TW_UINT16 value) {
  // GHND gives a moveable, zeroed block. The application owns this container: it fills it, unlocks
  // it before the call and frees it afterwards, whatever the return code.
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
  auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer));
  one->ItemType = TWTY_UINT16;
  one->Item = value;
  GlobalUnlock(capability.hContainer);
  const TW_UINT16 rc = dsm.Call(source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  GlobalFree(capability.hContainer);
  return rc;
}

// The count is copied out even when the call fails; the zero-initialised struct then reports 0
// unless the source wrote to it.
TW_UINT16 EndTransfer(DsmHarness& dsm, TW_IDENTITY* source, TW_UINT16* count) {
  TW_PENDINGXFERS pending{};
  const TW_UINT16 rc = dsm.Call(source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  *count = pending.Count;
  return rc;
}

// These ASSERTs leave only this helper, not the calling test, so a failed step is followed by the
// caller's own checks. The order takes the session from state 3 to state 6: the mechanism is set
// in state 4, before enabling, and MSG_XFERREADY marks state 6.
void OpenAndEnable(DsmHarness& dsm, const char* name, TW_IDENTITY* source, TW_UINT16 mechanism) {
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  ASSERT_EQ(dsm.OpenSource(name, source), TWRC_SUCCESS);
  ASSERT_EQ(SetUint16(dsm, source, ICAP_XFERMECH, mechanism), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.WaitForEvent(source), MSG_XFERREADY);
}

// EXPECT keeps all three steps running after a failure. Disabling needs state 5, so every pending
// transfer must already be ended (count 0). Closing the source and the DSM goes to the manager
// with a null destination.
void DisableAndClose(DsmHarness& dsm, TW_IDENTITY* source) {
  TW_USERINTERFACE ui{};
  EXPECT_EQ(dsm.Call(source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &dsm.window), TWRC_SUCCESS);
}

TEST(VirtualTwainTransfers, ListsBothSourcesWithTheirIdentities) {
  DsmHarness dsm(TwoSources());
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  EXPECT_EQ(dsm.app.Id, 1u);
  EXPECT_NE(dsm.app.SupportedGroups & DF_DSM2, 0u);
  TW_IDENTITY identity{};
  std::vector<std::pair<TW_UINT32, std::string>> listed;
  // The loop stops at the first result other than TWRC_SUCCESS, so a source that failed to list
  // would simply be missing from `listed`.
  for (TW_UINT16 rc = dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
       rc = dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity)) {
    listed.emplace_back(identity.Id, identity.ProductName);
  }
  EXPECT_THAT(listed, ::testing::ElementsAre(std::make_pair(1u, std::string("Alpha")),
                                            std::make_pair(2u, std::string("Beta"))));
  // A further MSG_GETNEXT after the end must keep answering TWRC_ENDOFLIST rather than wrap
  // around.
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST);
}

TEST(VirtualTwainTransfers, NativeTransfersDeliverEachPageAsADib) {
  DsmHarness dsm(TwoSources());
  TW_IDENTITY source{};
  OpenAndEnable(dsm, "Alpha", &source, TWSX_NATIVE);

  // Page 1: 24 bits, bottom-up, blue-green-red.
  TW_HANDLE image = nullptr;
  // MSG_GET in state 6 ends in state 7 with TWRC_XFERDONE, and the DIB handle now belongs to the
  // test.
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  ASSERT_NE(image, nullptr);
  {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(image));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 33);
    EXPECT_EQ(header->biHeight, 20);
    EXPECT_EQ(header->biBitCount, 24);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(header + 1);
    // 33 pixels at 3 bytes is 99 bytes, rounded up to the next multiple of 4, which is 100.
    const std::uint32_t stride = 100;  // 33 * 3 bytes, padded to 4
    // Stored row 0 is image row 19; pixel x = 5 there: blue 16, green 19, red 5.
    EXPECT_EQ(pixels[5 * 3 + 0], 16);
    EXPECT_EQ(pixels[5 * 3 + 1], 19);
    EXPECT_EQ(pixels[5 * 3 + 2], 5);
    // Stored row 19 is image row 0, and its green byte is 0. The green byte matches the image row
    // here, as 19 did above.
    EXPECT_EQ(pixels[19 * stride + 7 * 3 + 1], 0);  // image row 0
    GlobalUnlock(image);
  }
  // The journal check at the end expects 2 image blocks allocated and 2 freed, so each native
  // handle must be freed here.
  GlobalFree(image);
  TW_UINT16 count = 0;
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);
  // Alpha has two pages, so one is still pending and the session returns to state 6.
  EXPECT_EQ(count, 1);

  // Page 2: 8 bits, top-down, grey palette; index (x + y + page) mod 256.
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(image));
    ASSERT_NE(header, nullptr);
    // A negative height marks a top-down DIB.
    EXPECT_EQ(header->biHeight, -8);
    EXPECT_EQ(header->biClrUsed, 256u);
    const auto* palette = reinterpret_cast<const RGBQUAD*>(header + 1);
    EXPECT_EQ(palette[200].rgbGreen, 200);
    // The pixels follow the 256 palette entries. Each row is 16 bytes, already a multiple of 4, so
    // it needs no padding.
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(palette + 256);
    // Row 3, x 4 on page 2: (4 + 3 + 2) mod 256 = 9.
    EXPECT_EQ(pixels[3 * 16 + 4], 3 + 4 + 2);
    GlobalUnlock(image);
  }
  GlobalFree(image);
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);
  // A count of 0 returns the session to state 5, which DisableAndClose needs.
  EXPECT_EQ(count, 0);
  DisableAndClose(dsm, &source);

  const auto closing = dsm.Calls("DAT_PARENT", "MSG_CLOSEDSM");
  ASSERT_EQ(closing.size(), 1u);
  // No handles are still held by the test when the DSM is closed.
  EXPECT_EQ(closing[0]["handles_out"], 0);
  EXPECT_EQ(closing[0]["memory"]["image"], json({{"allocated", 2}, {"freed", 2}}));
}

TEST(VirtualTwainTransfers, MemoryTransfersFillStripsWithinTheCallersBuffer) {
  DsmHarness dsm(TwoSources());
  TW_IDENTITY source{};
  OpenAndEnable(dsm, "Alpha", &source, TWSX_MEMORY);
  TW_SETUPMEMXFER setup{};
  // DAT_SETUPMEMXFER is asked for in state 6. Preferred comes from the script's
  // "memory.preferred".
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(setup.Preferred, 256u);
  TW_IMAGEINFO info{};
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.ImageWidth, 33);
  EXPECT_EQ(info.ImageLength, 20);
  EXPECT_EQ(info.BitsPerPixel, 24);

  // The buffer lies inside a guard zone: nothing may be written past Length.
  std::vector<std::uint8_t> zone(512, 0xAB);
  // 100 bytes per row (the padded stride) times 20 rows; each strip is copied in at its YOffset.
  std::vector<std::uint8_t> raster(100 * 20, 0);
  std::vector<std::uint32_t> strip_rows;
  TW_UINT16 rc = TWRC_SUCCESS;
  while (rc == TWRC_SUCCESS) {
    TW_IMAGEMEMXFER strip{};
    strip.Memory = {TWMF_APPOWNS | TWMF_POINTER, 250, zone.data()};
    rc = dsm.Call(&source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
    ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
    ASSERT_LE(strip.BytesWritten, 250u);
    EXPECT_EQ(strip.BytesPerRow, 100u);
    // An empty strip has BytesWritten 0 and copies nothing. Otherwise, 250 / 100 gives 2 whole
    // rows, so 200 bytes go to row YOffset.
    std::memcpy(raster.data() + strip.YOffset * 100, zone.data(), strip.BytesWritten);
    strip_rows.push_back(strip.Rows);
  }
  // Ten strips of 2 rows plus the empty one cover all 20 rows.
  EXPECT_EQ(rc, TWRC_XFERDONE);
  EXPECT_THAT(std::vector<std::uint8_t>(zone.begin() + 250, zone.end()), ::testing::Each(0xAB));
  // One scripted empty strip, then two rows a strip (250 / 100).
  EXPECT_THAT(strip_rows, ::testing::ElementsAre(0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2));
  // Memory rows are top-down, red first: row 7, x 4 = (4, 7, 16).
  EXPECT_EQ(raster[7 * 100 + 4 * 3 + 0], 4);
  // Unlike the native DIB, memory strips are top-down and in red, green, blue order, so red is x
  // and green is the row.
  EXPECT_EQ(raster[7 * 100 + 4 * 3 + 1], 7);
  EXPECT_EQ(raster[7 * 100 + 4 * 3 + 2], 16);

  // The second image into a buffer handed over as a handle.
  TW_UINT16 count = 0;
  // Ending the first image leaves 1 pending, so the source is back in state 6 and the second page
  // can be transferred at once.
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);
  ASSERT_EQ(count, 1);
  // 256 bytes hold the whole 16 × 8 page of 128 bytes. Every call writes from the start of the
  // block, so what is read below is the last strip's data.
  HGLOBAL buffer = GlobalAlloc(GHND, 256);
  TW_IMAGEMEMXFER strip{};
  do {
    // The strip is reset on each call, so Rows after the loop belongs to the final call alone: all
    // 8 rows came in that strip.
    strip = TW_IMAGEMEMXFER{};
    strip.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 256, buffer};
    rc = dsm.Call(&source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
  } while (rc == TWRC_SUCCESS);
  EXPECT_EQ(rc, TWRC_XFERDONE);
  EXPECT_EQ(strip.Rows, 8u);
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(buffer));
  // Row 5, x 6 of page 2 with a 16-byte stride: 5 + 6 + 2 = 13.
  EXPECT_EQ(bytes[5 * 16 + 6], 5 + 6 + 2);
  GlobalUnlock(buffer);
  GlobalFree(buffer);
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);
  EXPECT_EQ(count, 0);
  DisableAndClose(dsm, &source);
}

TEST(VirtualTwainTransfers, FileTransfersWriteTheNamedFileInTheAgreedFormat) {
  DsmHarness dsm(TwoSources());
  TW_IDENTITY source{};
  OpenAndEnable(dsm, "Beta", &source, TWSX_FILE);
  // The file name contains a space, so the path must pass through unchanged.
  const std::wstring path = dsm.TempPath(L"page one.bmp");
  TW_SETUPFILEXFER setup{};
  // The wide path is converted to the ANSI code page into the fixed-size FileName array and cut
  // off at its size.
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, setup.FileName, sizeof(setup.FileName), nullptr, nullptr);
  setup.Format = TWFF_JFIF;  // not among Beta's formats
  // The refused format leaves the source's condition code at TWCC_BADVALUE, which Condition reads
  // back.
  EXPECT_EQ(dsm.Call(&source, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_BADVALUE);
  setup.Format = TWFF_BMP;
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  // DAT_IMAGEFILEXFER takes no data; the file and format are those agreed through
  // DAT_SETUPFILEXFER.
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);

  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // 1 bit, 10 pixels: rows of 4 bytes, 2 palette entries: 14 + 40 + 8 + 5 * 4.
  ASSERT_EQ(bmp.size(), 82u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  TW_UINT16 count = 0;
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);
  EXPECT_EQ(count, 0);
  DisableAndClose(dsm, &source);

  const auto transfers = dsm.Calls("DAT_IMAGEFILEXFER");
  ASSERT_EQ(transfers.size(), 1u);
  // The transfer is journaled with the file of the last MSG_SET, the one that succeeded.
  EXPECT_EQ(transfers[0]["file"], dsm.Calls("DAT_SETUPFILEXFER", "MSG_SET").back()["file"]);
  EXPECT_EQ(transfers[0]["format"], "TWFF_BMP");
  EXPECT_EQ(transfers[0]["rc"], "TWRC_XFERDONE");
}

TEST(VirtualTwainTransfers, JournalRecordsEveryCallInOrderFromTheCallingThread) {
  DsmHarness dsm(TwoSources());
  TW_IDENTITY source{};
  OpenAndEnable(dsm, "Alpha", &source, TWSX_NATIVE);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  GlobalFree(image);

  std::vector<std::string> calls;
  for (const auto& line : dsm.Journal()) {
    // Every journal line, whether call or post, must come from this process and this test's
    // thread.
    EXPECT_EQ(line["pid"], GetCurrentProcessId());
    EXPECT_EQ(line["tid"], GetCurrentThreadId());
    if (line["kind"] == "call") calls.push_back(line["dat"].get<std::string>() + " " + line["msg"].get<std::string>());
    if (line["kind"] == "post") {
      EXPECT_EQ(line["event"], "MSG_XFERREADY");
    }
  }
  // Window messages that are not the source's also pass through MSG_PROCESSEVENT.
  calls.erase(std::remove(calls.begin(), calls.end(), "DAT_EVENT MSG_PROCESSEVENT"), calls.end());
  // No MSG_ENDXFER was sent, so the native transfer is the last call.
  EXPECT_THAT(calls, ::testing::ElementsAre("DAT_PARENT MSG_OPENDSM", "DAT_IDENTITY MSG_OPENDS",
                                            "DAT_CAPABILITY MSG_SET", "DAT_USERINTERFACE MSG_ENABLEDS",
                                            "DAT_IMAGENATIVEXFER MSG_GET"));
  const auto enable = dsm.Calls("DAT_USERINTERFACE", "MSG_ENABLEDS").at(0);
  EXPECT_EQ(enable["dest"], "Alpha");
  EXPECT_EQ(enable["show_ui"], 0);
  EXPECT_EQ(enable["parent"], reinterpret_cast<std::uintptr_t>(dsm.window));
  // The recorded state is the one after each call: 5 after enabling here, and 7 after the native
  // transfer below.
  EXPECT_EQ(enable["state"], 5);
  EXPECT_EQ(dsm.Calls("DAT_EVENT").back()["event"], "MSG_XFERREADY");
  EXPECT_EQ(dsm.Calls("DAT_IMAGENATIVEXFER").at(0)["state"], 7);
}

// A palette page, a 16-bit grey page of unknown length and a 48-bit colour
// page from a source without ICAP_XFERMECH (every mechanism allowed).
TEST(VirtualTwainTransfers, PalettesAndDeepPagesAsTheStandardDescribesThem) {
  // An empty capability list leaves every transfer mechanism allowed, so none is set before
  // enabling.
  DsmHarness dsm(json::parse(R"({"sources": [{"product_name": "Gamma", "capabilities": [],
    "pages": [{"width": 6, "height": 2, "bit_depth": 8, "palette": "color"},
              {"width": 3, "height": 2, "bit_depth": 16, "unknown_length": true},
              {"width": 2, "height": 1, "bit_depth": 48}]}]})"));
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("Gamma", &source), TWRC_SUCCESS);
  // State 4: the palette of the first page; entry i = (i, 255 - i, 7i mod 256).
  TW_PALETTE8 palette{};
  // In state 4 the palette is the first page's. Entry 200 is (200, 255 − 200 = 55, 1400 mod 256).
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
  EXPECT_EQ(palette.NumColors, 256);
  EXPECT_EQ(palette.PaletteType, TWPA_RGB);
  EXPECT_EQ(palette.Colors[200].Index, 200);
  EXPECT_EQ(palette.Colors[200].Channel1, 200);
  EXPECT_EQ(palette.Colors[200].Channel2, 55);
  EXPECT_EQ(palette.Colors[200].Channel3, 1400 % 256);
  ASSERT_EQ(dsm.Enable(&source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.WaitForEvent(&source), MSG_XFERREADY);

  // Reads one image in strips of a 64-byte buffer.
  const auto read_strips = [&] {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(64, 0);
    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      TW_IMAGEMEMXFER strip{};
      strip.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, buffer.data()};
      rc = dsm.Call(&source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + strip.BytesWritten);
    }
    EXPECT_EQ(rc, TWRC_XFERDONE);
    return bytes;
  };
  TW_IMAGEINFO info{};
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.PixelType, TWPT_PALETTE);
  // In state 6 the palette may still be asked for, before the transfer begins.
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
  read_strips();
  // State 7: the palette may no longer be asked for.
  EXPECT_EQ(dsm.Call(&source, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_FAILURE);
  // In state 7 the call is refused as out of sequence.
  EXPECT_EQ(dsm.Condition(&source), TWCC_SEQERROR);
  TW_UINT16 count = 0;
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);

  // 16-bit grey of unknown length: no palette, no DIB; samples low byte first.
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  // An ImageLength of −1 marks the unknown length.
  EXPECT_EQ(info.ImageLength, -1);
  EXPECT_EQ(info.BitsPerPixel, 16);
  EXPECT_EQ(info.SamplesPerPixel, 1);
  EXPECT_EQ(info.BitsPerSample[0], 16);
  EXPECT_EQ(info.PixelType, TWPT_GRAY);
  EXPECT_EQ(dsm.Call(&source, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_FAILURE);
  // A grey page has no palette, so the request is refused as TWCC_BADPROTOCOL.
  EXPECT_EQ(dsm.Condition(&source), TWCC_BADPROTOCOL);
  TW_HANDLE image = nullptr;
  // The failed native transfer leaves the source in state 6, so the memory transfer can still
  // follow.
  EXPECT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_BADVALUE);
  std::vector<std::uint8_t> bytes = read_strips();
  // Three 16-bit samples make 6 bytes, padded to 8, and there are 2 rows.
  ASSERT_EQ(bytes.size(), 2u * 8u);  // two rows of 6 bytes padded to 8
  // Row 1 starts at byte 8, and pixel x 1 occupies bytes 2 and 3 of that row. Both bytes hold 4.
  EXPECT_EQ(bytes[8 + 2], 1 + 1 + 2);  // pixel (1, 1) of page 2
  EXPECT_EQ(bytes[8 + 3], 1 + 1 + 2);
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);

  // 48-bit colour: red, green, blue samples of 16 bits.
  ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.BitsPerPixel, 48);
  EXPECT_EQ(info.SamplesPerPixel, 3);
  EXPECT_EQ(info.BitsPerSample[2], 16);
  EXPECT_EQ(info.PixelType, TWPT_RGB);
  bytes = read_strips();
  // One row of 2 pixels at 6 bytes each is 12 bytes, already a multiple of 4.
  ASSERT_EQ(bytes.size(), 12u);
  // Bytes 6 to 11 are the second pixel (x 1, y 0). Each 16-bit sample has both bytes equal, in
  // red, green, blue order.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 6, bytes.end()),
            (std::vector<std::uint8_t>{1, 1, 0, 0, 48, 48}));
  ASSERT_EQ(EndTransfer(dsm, &source, &count), TWRC_SUCCESS);
  EXPECT_EQ(count, 0);
  DisableAndClose(dsm, &source);
  // The first DAT_PALETTE8 entry is the state-4 request for the colour palette.
  const auto palettes = dsm.Calls("DAT_PALETTE8");
  ASSERT_FALSE(palettes.empty());
  EXPECT_EQ(palettes[0]["num_colors"], 256);
  EXPECT_EQ(palettes[0]["palette_type"], TWPA_RGB);
}

}  // namespace
}  // namespace virtual_twain_test
