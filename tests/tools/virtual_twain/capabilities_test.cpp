// Capability negotiation with a virtual source: containers of every kind,
// query-support flags, what MSG_SET does, and deliberately malformed
// containers.

#include <windows.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dsm_harness.h"

namespace virtual_twain_test {
namespace {

using namespace editor::module::twain;
using nlohmann::json;

// One source with seven capabilities, one for each kind of container the tests use. They are an
// enumeration; a FIX32 range; one-value items whose set answers with TWRC_CHECKSTATUS or with a
// scripted failure; an item limited by its query-support list; a 128-character string; and an
// enumeration whose count, index and block size are set by hand.
json Scenario() {
  return json::parse(R"({"sources": [{"product_name": "Alpha", "capabilities": [
    {"cap": "ICAP_XFERMECH", "container": "enumeration", "values": ["TWSX_NATIVE", "TWSX_MEMORY"]},
    {"cap": "ICAP_XRESOLUTION", "container": "range", "type": "TWTY_FIX32",
     "min": 50, "max": 600, "step": 50, "current": 200, "default": 300},
    {"cap": "ICAP_BRIGHTNESS", "type": "TWTY_FIX32", "current": 0, "set": "checkstatus"},
    {"cap": "ICAP_CONTRAST", "type": "TWTY_FIX32", "set": {"rc": "TWRC_FAILURE", "cc": "TWCC_BADVALUE"}},
    {"cap": "CAP_DEVICEONLINE", "type": "TWTY_BOOL", "current": false, "query": ["getcurrent"]},
    {"cap": "CAP_AUTHOR", "type": "TWTY_STR128", "current": "A. Author"},
    {"cap": "ICAP_PIXELTYPE", "container": "enumeration", "values": [0, 1, 2],
     "current_index": 5, "num_items": 9, "block_size": 16}
  ]}]})");
}

// Each test opens the manager and the source named Alpha. The harness is a member built from the
// scenario, so every test starts from the scripted values.
class VirtualTwainCapabilities : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dsm_.OpenDsm(), TWRC_SUCCESS);
    ASSERT_EQ(dsm_.OpenSource("Alpha", &source_), TWRC_SUCCESS);
  }

  // Sends the message and copies the container's bytes out (then frees it).
  TW_UINT16 Ask(TW_UINT16 msg, TW_UINT16 cap, std::vector<unsigned char>* block, TW_UINT16* con_type = nullptr) {
    // The container handle starts null, so only a handle filled in by the source is read and
    // freed.
    TW_CAPABILITY capability{cap, 0, nullptr};
    const TW_UINT16 rc = dsm_.Call(&source_, DG_CONTROL, DAT_CAPABILITY, msg, &capability);
    if (con_type != nullptr) *con_type = capability.ConType;
    block->clear();
    if (capability.hContainer != nullptr) {
      const auto* bytes = static_cast<const unsigned char*>(GlobalLock(capability.hContainer));
      // The whole allocated block is copied, so tests can check its size as well as its content.
      block->assign(bytes, bytes + GlobalSize(capability.hContainer));
      GlobalUnlock(capability.hContainer);
      // The caller frees each container it receives, which keeps the harness's memory counts
      // balanced.
      GlobalFree(capability.hContainer);
    }
    return rc;
  }

  // Builds a TW_ONEVALUE container in movable, zeroed global memory with the item type and 32-bit
  // item, sends MSG_SET, and then frees the container, which the caller still owns.
  TW_UINT16 Set(TW_UINT16 cap, TW_UINT16 item_type, TW_UINT32 item) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer));
    one->ItemType = item_type;
    one->Item = item;
    GlobalUnlock(capability.hContainer);
    const TW_UINT16 rc = dsm_.Call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    GlobalFree(capability.hContainer);
    return rc;
  }

  // Packs a value into one 32-bit word as TW_FIX32 is laid out in little-endian memory: the whole
  // part in the low 16 bits and the fraction in the high 16. Example: 12.5 scales to 819200
  // (0xC8000), giving whole part 0x000C and fraction 0x8000, so the result is 0x8000000C. Adding
  // 0.5 rounds positive values to the nearest step.
  static TW_UINT32 Fix32(double value) {
    const auto scaled = static_cast<TW_INT32>(value * 65536.0 + 0.5);
    return (static_cast<TW_UINT32>(scaled >> 16) & 0xFFFF) | (static_cast<TW_UINT32>(scaled & 0xFFFF) << 16);
  }

  // Copies the value out with memcpy, so unaligned offsets such as 2 can be read. The offset plus
  // sizeof(T) must stay within the block.
  template <typename T>
  static T At(const std::vector<unsigned char>& block, std::size_t offset) {
    T value{};
    std::memcpy(&value, block.data() + offset, sizeof(T));
    return value;
  }

  DsmHarness dsm_{Scenario()};
  TW_IDENTITY source_{};
};

// Array layout: a 2-byte item type at 0, a 4-byte count at 2 and the items from 6. The list keeps
// the scenario's order and ends with CAP_SUPPORTEDCAPS itself.
TEST_F(VirtualTwainCapabilities, SupportedCapsListsEveryCapabilityOfTheSource) {
  std::vector<unsigned char> block;
  TW_UINT16 con_type = 0;
  ASSERT_EQ(Ask(MSG_GET, CAP_SUPPORTEDCAPS, &block, &con_type), TWRC_SUCCESS);
  EXPECT_EQ(con_type, TWON_ARRAY);
  EXPECT_EQ(At<TW_UINT16>(block, 0), TWTY_UINT16);
  ASSERT_EQ(At<TW_UINT32>(block, 2), 8u);
  std::vector<TW_UINT16> ids;
  for (std::size_t i = 0; i < 8; ++i) ids.push_back(At<TW_UINT16>(block, 6 + i * 2));
  EXPECT_EQ(ids, (std::vector<TW_UINT16>{ICAP_XFERMECH, ICAP_XRESOLUTION, ICAP_BRIGHTNESS, ICAP_CONTRAST,
                                         CAP_DEVICEONLINE, CAP_AUTHOR, ICAP_PIXELTYPE, CAP_SUPPORTEDCAPS}));
}

// Enumeration layout: item type at 0, NumItems at 2, CurrentIndex at 6, DefaultIndex at 10 and the
// items from 14, so two 16-bit items make 18 bytes. Setting a listed value moves CurrentIndex to
// 1. An unlisted value fails with TWCC_BADVALUE, and MSG_RESET brings back TWSX_NATIVE, the first
// listed value.
TEST_F(VirtualTwainCapabilities, EnumerationsTakeOnlyTheirValuesAndReset) {
  std::vector<unsigned char> block;
  TW_UINT16 con_type = 0;
  ASSERT_EQ(Ask(MSG_GET, ICAP_XFERMECH, &block, &con_type), TWRC_SUCCESS);
  EXPECT_EQ(con_type, TWON_ENUMERATION);
  EXPECT_EQ(block.size(), 14u + 2 * 2);
  EXPECT_EQ(At<TW_UINT32>(block, 2), 2u);            // NumItems
  EXPECT_EQ(At<TW_UINT16>(block, 14 + 2), TWSX_MEMORY);

  EXPECT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_EQ(Ask(MSG_GETCURRENT, ICAP_XFERMECH, &block, &con_type), TWRC_SUCCESS);
  EXPECT_EQ(con_type, TWON_ONEVALUE);
  EXPECT_EQ(At<TW_UINT16>(block, 2), TWSX_MEMORY);
  ASSERT_EQ(Ask(MSG_GET, ICAP_XFERMECH, &block), TWRC_SUCCESS);
  EXPECT_EQ(At<TW_UINT32>(block, 6), 1u);  // CurrentIndex follows the value

  EXPECT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE), TWRC_FAILURE);
  EXPECT_EQ(dsm_.Condition(&source_), TWCC_BADVALUE);
  ASSERT_EQ(Ask(MSG_RESET, ICAP_XFERMECH, &block), TWRC_SUCCESS);
  ASSERT_EQ(Ask(MSG_GETCURRENT, ICAP_XFERMECH, &block), TWRC_SUCCESS);
  EXPECT_EQ(At<TW_UINT16>(block, 2), TWSX_NATIVE);
}

// Values on a step counted from the minimum, and within the range, are taken: 250 is 50 + 4 * 50.
// 275 lies between steps and 650 above the maximum. Current and default are kept apart, so
// MSG_GETDEFAULT still returns 300.
TEST_F(VirtualTwainCapabilities, RangesHoldFix32ValuesOnTheirSteps) {
  std::vector<unsigned char> block;
  TW_UINT16 con_type = 0;
  ASSERT_EQ(Ask(MSG_GET, ICAP_XRESOLUTION, &block, &con_type), TWRC_SUCCESS);
  EXPECT_EQ(con_type, TWON_RANGE);
  ASSERT_EQ(block.size(), sizeof(TW_RANGE));
  const TW_RANGE range = At<TW_RANGE>(block, 0);
  EXPECT_EQ(range.ItemType, TWTY_FIX32);
  EXPECT_EQ(range.MinValue, Fix32(50));
  EXPECT_EQ(range.MaxValue, Fix32(600));
  EXPECT_EQ(range.CurrentValue, Fix32(200));
  EXPECT_EQ(range.DefaultValue, Fix32(300));

  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(250)), TWRC_SUCCESS);
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(275)), TWRC_FAILURE);
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(650)), TWRC_FAILURE);
  ASSERT_EQ(Ask(MSG_GETCURRENT, ICAP_XRESOLUTION, &block), TWRC_SUCCESS);
  EXPECT_EQ(At<TW_UINT32>(block, 2), Fix32(250));
  ASSERT_EQ(Ask(MSG_GETDEFAULT, ICAP_XRESOLUTION, &block), TWRC_SUCCESS);
  EXPECT_EQ(At<TW_UINT32>(block, 2), Fix32(300));
}

// Brightness answers TWRC_CHECKSTATUS yet stores the value. Contrast fails with its scripted
// condition, and a capability missing from the scenario fails with TWCC_CAPUNSUPPORTED. The
// harness logs each MSG_SET with the capability name, the value as decimal text and the return
// code.
TEST_F(VirtualTwainCapabilities, SetAnswersAsScripted) {
  EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWTY_FIX32, Fix32(12.5)), TWRC_CHECKSTATUS);
  std::vector<unsigned char> block;
  ASSERT_EQ(Ask(MSG_GETCURRENT, ICAP_BRIGHTNESS, &block), TWRC_SUCCESS);
  EXPECT_EQ(At<TW_UINT32>(block, 2), Fix32(12.5));
  EXPECT_EQ(Set(ICAP_CONTRAST, TWTY_FIX32, Fix32(1)), TWRC_FAILURE);
  EXPECT_EQ(dsm_.Condition(&source_), TWCC_BADVALUE);
  EXPECT_EQ(Set(ICAP_FRAMES, TWTY_UINT16, 0), TWRC_FAILURE);
  EXPECT_EQ(dsm_.Condition(&source_), TWCC_CAPUNSUPPORTED);
  const auto sets = dsm_.Calls("DAT_CAPABILITY", "MSG_SET");
  EXPECT_EQ(sets.at(0)["cap"], "ICAP_BRIGHTNESS");
  EXPECT_EQ(sets.at(0)["value"], "12.5");
  EXPECT_EQ(sets.at(0)["rc"], "TWRC_CHECKSTATUS");
}

// The query-support answer is a one-value TWTY_INT32 of allowed-message flags. Only MSG_GETCURRENT
// is listed, so MSG_GET fails with TWCC_CAPBADOPERATION.
TEST_F(VirtualTwainCapabilities, QuerySupportGatesEachMessage) {
  std::vector<unsigned char> block;
  TW_UINT16 con_type = 0;
  ASSERT_EQ(Ask(MSG_QUERYSUPPORT, CAP_DEVICEONLINE, &block, &con_type), TWRC_SUCCESS);
  EXPECT_EQ(con_type, TWON_ONEVALUE);
  EXPECT_EQ(At<TW_UINT16>(block, 0), TWTY_INT32);
  EXPECT_EQ(At<TW_UINT32>(block, 2), TWQC_GETCURRENT);
  EXPECT_EQ(Ask(MSG_GET, CAP_DEVICEONLINE, &block), TWRC_FAILURE);
  EXPECT_EQ(dsm_.Condition(&source_), TWCC_CAPBADOPERATION);
  ASSERT_EQ(Ask(MSG_GETCURRENT, CAP_DEVICEONLINE, &block), TWRC_SUCCESS);
  EXPECT_EQ(At<TW_UINT16>(block, 0), TWTY_BOOL);
  EXPECT_EQ(At<TW_UINT16>(block, 2), 0);
}

// A TWTY_STR128 item takes 130 bytes after the 2-byte item type, whatever the text's length, and
// the text is read up to its zero terminator.
TEST_F(VirtualTwainCapabilities, TextItemsTakeTheirFullWidth) {
  std::vector<unsigned char> block;
  ASSERT_EQ(Ask(MSG_GET, CAP_AUTHOR, &block), TWRC_SUCCESS);
  ASSERT_EQ(block.size(), 2u + 130u);
  EXPECT_EQ(At<TW_UINT16>(block, 0), TWTY_STR128);
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 2), "A. Author");
}

// The source sends the scripted header values even where they contradict the three items, so
// clients can be tested against bad containers.
TEST_F(VirtualTwainCapabilities, MalformedContainersAreDeliveredAsScripted) {
  std::vector<unsigned char> block;
  ASSERT_EQ(Ask(MSG_GET, ICAP_PIXELTYPE, &block), TWRC_SUCCESS);
  EXPECT_EQ(block.size(), 16u);             // block_size: its 3 items need 20
  EXPECT_EQ(At<TW_UINT32>(block, 2), 9u);   // num_items
  EXPECT_EQ(At<TW_UINT32>(block, 6), 5u);   // current_index
}

// The MSG_GET container is left unfreed through both closes, so the MSG_CLOSEDSM log entry counts
// one handle still out and one container allocated but not freed. It is freed at the end by the
// test itself.
TEST_F(VirtualTwainCapabilities, ContainersNotFreedShowAtClose) {
  TW_CAPABILITY capability{ICAP_XFERMECH, 0, nullptr};
  ASSERT_EQ(dsm_.Call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_SUCCESS);
  ASSERT_EQ(dsm_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
  ASSERT_EQ(dsm_.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &dsm_.window), TWRC_SUCCESS);
  const auto close = dsm_.Calls("DAT_PARENT", "MSG_CLOSEDSM").at(0);
  EXPECT_EQ(close["handles_out"], 1);
  EXPECT_EQ(close["memory"]["container"], json({{"allocated", 1}, {"freed", 0}}));
  GlobalFree(capability.hContainer);
}

}  // namespace
}  // namespace virtual_twain_test
