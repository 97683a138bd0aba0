/*
 * Checks that TwainReturnCodeText and TwainConditionText turn a 16-bit TWAIN code into a symbolic
 * name and a readable sentence. Each test walks a table of CodeCase rows, calls the lookup once
 * per row and compares both fields of the returned TwainCodeText. The rows cover every named code,
 * codes that fall back to an unknown entry, and values from the vendor half of the range. Each
 * failure message carries the numeric code, so a failing row identifies itself.
 */
#include "module/twain/twain_codes.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace editor::module::twain {
namespace {

// Unsigned 16-bit, so the tables can reach 0xFFFF, the largest value a code can take.
struct CodeCase {
  std::uint16_t code;
  // Expected symbolic name. Codes that share a fallback share a name, such as TWRC_UNKNOWN or
  // TWCC_CUSTOM.
  const char* name;
  const char* text;
};

// Rows sit on both sides of each edge. 11 is the last named return code. 12 and 0x7FFF are the two
// ends of the unknown span. 0x8000 is the first vendor-specific value and 0xFFFF is the last.
TEST(TwainCodesTest, ReturnCodes) {
  const CodeCase cases[] = {
      {0, "TWRC_SUCCESS", "Operation completed successfully"},
      {1, "TWRC_FAILURE", "Operation failed; query DAT_STATUS for the condition code"},
      {2, "TWRC_CHECKSTATUS",
       "Operation completed with Source adjustment; query DAT_STATUS for details"},
      {3, "TWRC_CANCEL", "Operation was cancelled"},
      {4, "TWRC_DSEVENT", "Event was handled by the Source"},
      {5, "TWRC_NOTDSEVENT", "Event was not handled by the Source"},
      {6, "TWRC_XFERDONE", "Transfer completed"},
      {7, "TWRC_ENDOFLIST", "No more items are available"},
      {8, "TWRC_INFONOTSUPPORTED", "Requested extended image info is not supported"},
      {9, "TWRC_DATANOTAVAILABLE", "Requested data is not available"},
      {10, "TWRC_BUSY", "Source or Source Manager is busy"},
      {11, "TWRC_SCANNERLOCKED", "Scanner is locked"},
      {12, "TWRC_UNKNOWN", "Unknown TWAIN return code"},
      {0x7FFF, "TWRC_UNKNOWN", "Unknown TWAIN return code"},
      {0x8000, "TWRC_CUSTOM", "Vendor-specific return code"},
      {0x8003, "TWRC_CUSTOM", "Vendor-specific return code"},
      {0xFFFF, "TWRC_CUSTOM", "Vendor-specific return code"},
  };
  // Every row is checked even after a failure, because EXPECT rather than ASSERT is used.
  for (const CodeCase& c : cases) {
    const TwainCodeText text = TwainReturnCodeText(c.code);
    // Streaming c.code prints the number, so a mismatch names its row, for example 32768 for
    // 0x8000.
    EXPECT_EQ(text.name, c.name) << c.code;
    EXPECT_EQ(text.text, c.text) << c.code;
  }
}

// Unlike return codes, unknown values also sit inside the named span. 7 and 8 have no name between
// 6 and 9. 30 is the first value past 29. 0x8001 and 0xFFFF fall in the vendor range.
TEST(TwainCodesTest, ConditionCodes) {
  const CodeCase cases[] = {
      {0, "TWCC_SUCCESS", "Operation worked"},
      {1, "TWCC_BUMMER", "General failure; unload Source immediately"},
      {2, "TWCC_LOWMEMORY", "Not enough memory to complete operation"},
      {3, "TWCC_NODS", "Source Manager unable to find the specified Source"},
      {4, "TWCC_MAXCONNECTIONS",
       "Source is connected to the maximum supported number of applications"},
      {5, "TWCC_OPERATIONERROR", "Source or Source Manager reported and handled the error"},
      {6, "TWCC_BADCAP",
       "Capability not supported, invalid, or unavailable in the current dependency state"},
      {7, "TWCC_UNKNOWN", "Unknown TWAIN condition code"},
      {8, "TWCC_UNKNOWN", "Unknown TWAIN condition code"},
      {9, "TWCC_BADPROTOCOL", "Unrecognized or unsupported DG/DAT/MSG operation triplet"},
      {10, "TWCC_BADVALUE", "Data parameter is out of the supported range"},
      {11, "TWCC_SEQERROR", "Illegal operation for the current Source Manager or Source state"},
      {12, "TWCC_BADDEST", "Unknown destination in DSM_Entry"},
      {13, "TWCC_CAPUNSUPPORTED", "Capability is not supported by the Source"},
      {14, "TWCC_CAPBADOPERATION", "Requested operation is not supported on the capability"},
      {15, "TWCC_CAPSEQERROR", "Capability dependency prevents this operation in the current state"},
      {16, "TWCC_DENIED", "File system operation is denied"},
      {17, "TWCC_FILEEXISTS", "File already exists"},
      {18, "TWCC_FILENOTFOUND", "File not found"},
      {19, "TWCC_NOTEMPTY", "Directory is not empty"},
      {20, "TWCC_PAPERJAM", "Transfer failed because of a feeder paper jam"},
      {21, "TWCC_PAPERDOUBLEFEED", "Transfer failed because of a feeder double-feed error"},
      {22, "TWCC_FILEWRITEERROR", "File or directory could not be written"},
      {23, "TWCC_CHECKDEVICEONLINE", "Check device status using CAP_DEVICEONLINE"},
      {24, "TWCC_INTERLOCK", "Operation failed because the cover or door is open"},
      {25, "TWCC_DAMAGEDCORNER", "Operation failed because the document has a damaged corner"},
      {26, "TWCC_FOCUSERROR",
       "Operation failed because of a focusing error during document capture"},
      {27, "TWCC_DOCTOOLIGHT", "Operation failed because the document is too light"},
      {28, "TWCC_DOCTOODARK", "Operation failed because the document is too dark"},
      {29, "TWCC_NOMEDIA", "Source has nothing to capture for a transfer"},
      {30, "TWCC_UNKNOWN", "Unknown TWAIN condition code"},
      {0x8001, "TWCC_CUSTOM", "Vendor-specific condition code"},
      {0xFFFF, "TWCC_CUSTOM", "Vendor-specific condition code"},
  };
  for (const CodeCase& c : cases) {
    // The same TwainCodeText shape comes back as for return codes, so one CodeCase table form
    // serves both tests.
    const TwainCodeText text = TwainConditionText(c.code);
    EXPECT_EQ(text.name, c.name) << c.code;
    EXPECT_EQ(text.text, c.text) << c.code;
  }
}

}  // namespace
}  // namespace editor::module::twain
