#pragma once

// The scenario: what the virtual DSM offers, as a test scripted it in JSON
// (format in README.md). Plain values; read once per MSG_OPENDSM and again
// at each MSG_GETFIRST.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/twain/twain_defs.h"

namespace virtual_twain {

namespace tw = editor::module::twain;

struct IdentityScript {
  tw::TW_UINT32 id = 0;  // 0: the source's position in the list + 1
  tw::TW_UINT16 version_major = 1;
  tw::TW_UINT16 version_minor = 0;
  tw::TW_UINT16 language = tw::TWLG_ENGLISH;
  tw::TW_UINT16 country = tw::TWCY_USA;
  std::string info = "1.0";  // every text is raw bytes, at most 34
  tw::TW_UINT16 protocol_major = 2;
  tw::TW_UINT16 protocol_minor = 4;
  tw::TW_UINT32 supported_groups = tw::DG_CONTROL | tw::DG_IMAGE | tw::DF_DS2;
  std::string manufacturer = "Virtual Devices";
  std::string product_family = "Virtual Scanners";
  std::string product_name = "Virtual Scanner";
};

// One capability item. Numbers of every type (FIX32 included) are held as a
// double; text items as raw bytes; frames as four doubles.
struct CapItem {
  double number = 0;
  std::string text;
  std::array<double, 4> frame{};
};

// What MSG_SET does: rc TWRC_SUCCESS means "accept allowed values, refuse
// others with TWCC_BADVALUE"; any other rc is answered as given (with
// TWRC_CHECKSTATUS the value is taken, or `settle` when given).
struct SetBehaviour {
  tw::TW_UINT16 rc = tw::TWRC_SUCCESS;
  tw::TW_UINT16 cc = tw::TWCC_SUCCESS;
  std::optional<CapItem> settle;
};

struct CapabilityScript {
  tw::TW_UINT16 id = 0;
  tw::TW_UINT16 container = tw::TWON_ONEVALUE;
  tw::TW_UINT16 item_type = tw::TWTY_UINT16;
  CapItem current;
  CapItem default_value;
  std::vector<CapItem> values;  // enumeration and array items
  double min = 0, max = 0, step = 1;
  tw::TW_UINT32 query = 0;  // TWQC_* flags
  SetBehaviour set;
  // Deliberately malformed containers: header fields and block size as given.
  std::optional<tw::TW_UINT32> current_index;
  std::optional<tw::TW_UINT32> default_index;
  std::optional<tw::TW_UINT32> num_items;
  std::optional<tw::TW_UINT32> block_size;
  // The MSG_QUERYSUPPORT answer in a block of this size (a short one-value).
  std::optional<tw::TW_UINT32> query_block_size;
};

struct PageScript {
  std::int32_t width = 200;
  std::int32_t height = 100;
  int bit_depth = 24;  // 1, 4, 8, 16 (grey), 24, 32 or 48 (colour)
  bool top_down = false;  // native DIB row order (negative biHeight)
  bool bitfields = false;  // 32-bit native DIB with BI_BITFIELDS masks
  bool color_palette = false;  // 4/8-bit: a colour palette instead of greys
  bool unknown_length = false;  // DAT_IMAGEINFO gives ImageLength -1
  double resolution = 200;
};

struct MemoryScript {
  tw::TW_UINT32 min_buffer = 1024;
  tw::TW_UINT32 max_buffer = 1048576;
  tw::TW_UINT32 preferred = 65536;
  tw::TW_UINT32 rows_per_strip = 0;  // 0: as many rows as the buffer holds
  tw::TW_UINT32 empty_strips = 0;    // strips without data before each image
};

struct EventScript {
  tw::TW_UINT16 message = tw::MSG_XFERREADY;
  tw::TW_UINT32 delay_ms = 0;
};

struct UiWindowScript {
  std::string title;  // UTF-8
  bool owned = true;  // owned by the parent window, or unowned
  tw::TW_UINT32 close_after_ms = 0;  // destroys itself after this long (0: never)
  bool outlives_disable = false;     // stays open after MSG_DISABLEDS, until MSG_CLOSEDS
};

struct UiScript {
  std::vector<UiWindowScript> windows;  // empty: one owned "<product> - Scan"
  std::optional<bool> disable_parent;   // absent: as ModalUI asks
};

struct SourceScript {
  IdentityScript identity;
  std::vector<CapabilityScript> capabilities;
  bool explicit_supported_caps = false;  // CAP_SUPPORTEDCAPS given in the list
  std::vector<PageScript> pages;         // one batch per enable
  std::vector<tw::TW_UINT16> end_counts;  // MSG_ENDXFER answers; empty: pages left
  MemoryScript memory;
  std::vector<EventScript> events;     // posted after MSG_ENABLEDS without UI
  std::vector<EventScript> ui_events;  // posted after MSG_ENABLEDS with UI
  UiScript ui;
  // State 6 already when MSG_XFERREADY is posted (as real sources do), not
  // when the application takes the event.
  bool ready_on_post = false;
};

struct FaultScript {
  // Which calls: source product name ("" = calls to the DSM itself), absent
  // fields match anything; occurrence counts the calls that match (1-based).
  std::optional<std::string> source;
  std::optional<tw::TW_UINT32> dg;
  std::optional<tw::TW_UINT16> dat;
  std::optional<tw::TW_UINT16> msg;
  std::optional<tw::TW_UINT16> cap;
  std::optional<tw::TW_UINT32> occurrence;
  // Only in a helper process (VEXO_SCANMULE_MODE=1), or only outside one.
  std::optional<bool> helper_mode;
  // Only in a helper started with this DSM profile (VEXO_TWAIN_DSM_PROFILE).
  std::optional<std::string> dsm_profile;
  // What happens, in this order.
  tw::TW_UINT32 delay_ms = 0;
  std::wstring hang_event;  // wait until this named event is set
  std::optional<tw::TW_UINT32> exit_code;
  bool crash = false;
  std::optional<tw::TW_UINT16> rc;  // answer this instead of doing the call
  std::optional<tw::TW_UINT16> cc;  // absent: TWCC_BUMMER for TWRC_FAILURE, else TWCC_SUCCESS
  // Data faults: the call runs, but its result is damaged.
  bool null_handle = false;        // DAT_IMAGENATIVEXFER: XFERDONE, null handle
  bool unlockable_handle = false;  // DAT_IMAGENATIVEXFER: a handle that will not lock
  bool skip_file_write = false;    // DAT_IMAGEFILEXFER: XFERDONE, no file
  // DAT_IMAGEFILEXFER: only this many bytes of the file written, then
  // TWRC_FAILURE / TWCC_FILEWRITEERROR (a write cut short by a full disk).
  std::optional<std::size_t> cut_file_write;
  bool keep_file_time = false;     // DAT_IMAGEFILEXFER: last-write time set back after the write
  std::string null_callback;       // DAT_ENTRYPOINT: that member left null
  bool short_dib = false;          // DAT_IMAGENATIVEXFER: a DIB in a block half its size
  // With rc: the call is made (a container handed out, say), then rc and cc
  // are answered in place of its own.
  bool after_call = false;
};

struct Scenario {
  int dsm_version = 2;
  std::vector<std::shared_ptr<const SourceScript>> sources;
  std::vector<FaultScript> faults;
  std::string text;  // the file as read; a change restarts fault counting
};

// Reads the scenario named by VIRTUAL_TWAIN_SCENARIO; without the variable,
// the built-in one-scanner scenario. Throws std::runtime_error with a reason.
std::shared_ptr<const Scenario> LoadScenario();

// Parses scenario text (exposed for the tool's own tests).
std::shared_ptr<const Scenario> ParseScenario(const std::string& text);

// The capabilities a source has when its scenario lists none.
std::vector<CapabilityScript> DefaultCapabilities();

}  // namespace virtual_twain
