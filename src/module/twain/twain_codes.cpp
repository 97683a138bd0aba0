/*
 * Turns a 16-bit TWAIN return code or condition code into a TwainCodeText that holds a short
 * symbolic name and a readable sentence. Each function is one switch over the named constants from
 * the TWAIN definitions. Codes without a case fall to a default that tests bit 0x8000, the custom
 * base, to tell vendor-defined codes apart from unknown ones. Neither function keeps state, so the
 * same code always gives the same pair of strings.
 */
#include "module/twain/twain_codes.h"

#include "module/twain/twain_defs.h"

namespace editor::module::twain {

// Every case returns a fresh pair of strings. For example, 6 gives TWRC_XFERDONE, 0x8001 gives
// TWRC_CUSTOM and 12 gives TWRC_UNKNOWN.
TwainCodeText TwainReturnCodeText(std::uint16_t code) {
  switch (code) {
    case TWRC_SUCCESS:
      return {"TWRC_SUCCESS", "Operation completed successfully"};
    case TWRC_FAILURE:
      // The failure text points the caller to a DAT_STATUS query, because the condition code that
      // query returns is what TwainConditionText names.
      return {"TWRC_FAILURE", "Operation failed; query DAT_STATUS for the condition code"};
    case TWRC_CHECKSTATUS:
      return {"TWRC_CHECKSTATUS",
              "Operation completed with Source adjustment; query DAT_STATUS for details"};
    case TWRC_CANCEL:
      return {"TWRC_CANCEL", "Operation was cancelled"};
    case TWRC_DSEVENT:
      return {"TWRC_DSEVENT", "Event was handled by the Source"};
    case TWRC_NOTDSEVENT:
      return {"TWRC_NOTDSEVENT", "Event was not handled by the Source"};
    case TWRC_XFERDONE:
      return {"TWRC_XFERDONE", "Transfer completed"};
    case TWRC_ENDOFLIST:
      return {"TWRC_ENDOFLIST", "No more items are available"};
    case TWRC_INFONOTSUPPORTED:
      return {"TWRC_INFONOTSUPPORTED", "Requested extended image info is not supported"};
    case TWRC_DATANOTAVAILABLE:
      return {"TWRC_DATANOTAVAILABLE", "Requested data is not available"};
    case TWRC_BUSY:
      return {"TWRC_BUSY", "Source or Source Manager is busy"};
    case TWRC_SCANNERLOCKED:
      return {"TWRC_SCANNERLOCKED", "Scanner is locked"};
    default:
      // Any value with bit 0x8000 set counts as custom, from 0x8000 itself up to 0xFFFF. Values 12
      // through 0x7FFF have no case and are reported as unknown.
      if ((code & TWRC_CUSTOMBASE) != 0) {
        return {"TWRC_CUSTOM", "Vendor-specific return code"};
      }
      return {"TWRC_UNKNOWN", "Unknown TWAIN return code"};
  }
}

// The condition constants jump from 6 to 9, so codes 7 and 8 have no case and come out as
// TWCC_UNKNOWN, the same as 30 through 0x7FFF.
TwainCodeText TwainConditionText(std::uint16_t code) {
  switch (code) {
    case TWCC_SUCCESS:
      return {"TWCC_SUCCESS", "Operation worked"};
    case TWCC_BUMMER:
      return {"TWCC_BUMMER", "General failure; unload Source immediately"};
    case TWCC_LOWMEMORY:
      return {"TWCC_LOWMEMORY", "Not enough memory to complete operation"};
    case TWCC_NODS:
      return {"TWCC_NODS", "Source Manager unable to find the specified Source"};
    case TWCC_MAXCONNECTIONS:
      return {"TWCC_MAXCONNECTIONS",
              "Source is connected to the maximum supported number of applications"};
    case TWCC_OPERATIONERROR:
      return {"TWCC_OPERATIONERROR", "Source or Source Manager reported and handled the error"};
    case TWCC_BADCAP:
      return {"TWCC_BADCAP",
              "Capability not supported, invalid, or unavailable in the current dependency state"};
    case TWCC_BADPROTOCOL:
      return {"TWCC_BADPROTOCOL", "Unrecognized or unsupported DG/DAT/MSG operation triplet"};
    case TWCC_BADVALUE:
      return {"TWCC_BADVALUE", "Data parameter is out of the supported range"};
    case TWCC_SEQERROR:
      return {"TWCC_SEQERROR", "Illegal operation for the current Source Manager or Source state"};
    case TWCC_BADDEST:
      return {"TWCC_BADDEST", "Unknown destination in DSM_Entry"};
    case TWCC_CAPUNSUPPORTED:
      return {"TWCC_CAPUNSUPPORTED", "Capability is not supported by the Source"};
    case TWCC_CAPBADOPERATION:
      return {"TWCC_CAPBADOPERATION", "Requested operation is not supported on the capability"};
    case TWCC_CAPSEQERROR:
      return {"TWCC_CAPSEQERROR",
              "Capability dependency prevents this operation in the current state"};
    case TWCC_DENIED:
      return {"TWCC_DENIED", "File system operation is denied"};
    case TWCC_FILEEXISTS:
      return {"TWCC_FILEEXISTS", "File already exists"};
    case TWCC_FILENOTFOUND:
      return {"TWCC_FILENOTFOUND", "File not found"};
    case TWCC_NOTEMPTY:
      return {"TWCC_NOTEMPTY", "Directory is not empty"};
    case TWCC_PAPERJAM:
      return {"TWCC_PAPERJAM", "Transfer failed because of a feeder paper jam"};
    case TWCC_PAPERDOUBLEFEED:
      return {"TWCC_PAPERDOUBLEFEED", "Transfer failed because of a feeder double-feed error"};
    case TWCC_FILEWRITEERROR:
      return {"TWCC_FILEWRITEERROR", "File or directory could not be written"};
    case TWCC_CHECKDEVICEONLINE:
      return {"TWCC_CHECKDEVICEONLINE", "Check device status using CAP_DEVICEONLINE"};
    case TWCC_INTERLOCK:
      return {"TWCC_INTERLOCK", "Operation failed because the cover or door is open"};
    case TWCC_DAMAGEDCORNER:
      return {"TWCC_DAMAGEDCORNER", "Operation failed because the document has a damaged corner"};
    case TWCC_FOCUSERROR:
      return {"TWCC_FOCUSERROR",
              "Operation failed because of a focusing error during document capture"};
    case TWCC_DOCTOOLIGHT:
      return {"TWCC_DOCTOOLIGHT", "Operation failed because the document is too light"};
    case TWCC_DOCTOODARK:
      return {"TWCC_DOCTOODARK", "Operation failed because the document is too dark"};
    case TWCC_NOMEDIA:
      return {"TWCC_NOMEDIA", "Source has nothing to capture for a transfer"};
    default:
      // This is the same bit test as for return codes, so 0x8000 through 0xFFFF all map to
      // TWCC_CUSTOM.
      if ((code & TWCC_CUSTOMBASE) != 0) {
        return {"TWCC_CUSTOM", "Vendor-specific condition code"};
      }
      return {"TWCC_UNKNOWN", "Unknown TWAIN condition code"};
  }
}

}  // namespace editor::module::twain
