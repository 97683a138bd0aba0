/*
 * Turns the JSON text of a test scenario into the Scenario structure the virtual DSM runs from,
 * and refuses any key it does not know. ParseScenario reads the root and hands each source and
 * fault to ReadSource and ReadFault. These use smaller readers for capabilities, pages, events and
 * UI, and every problem ends in Fail, which throws std::runtime_error prefixed "scenario: ".
 * Numeric fields may also be written as names, looked up through ValueOf for the kind of value
 * expected. LoadScenario takes its text from the file named by VIRTUAL_TWAIN_SCENARIO or from a
 * built-in one-source scenario. DefaultCapabilities supplies the capability list of a source that
 * lists none.
 */
#include "scenario.h"

#include <windows.h>

#include <initializer_list>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "capability_containers.h"
#include "text_util.h"
#include "twain_names.h"

namespace virtual_twain {
namespace {

using nlohmann::json;
using namespace editor::module::twain;

// Every reader reports problems only through this. Its std::runtime_error is not a json exception,
// so ParseScenario's catch lets it pass through unchanged.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("scenario: " + what); }

// Unknown keys are refused, so a misspelt key fails loudly instead of being
// silently ignored.
void CheckKeys(const json& object, std::initializer_list<const char*> allowed, const char* where) {
  if (!object.is_object()) Fail(std::string(where) + " must be an object");
  for (const auto& item : object.items()) {
    bool known = false;
    // Only presence is checked here. Keys a caller needs are demanded later through at(), and an
    // empty object passes.
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) Fail("unknown key \"" + item.key() + "\" in " + where);
  }
}

// Accepts an unsigned or signed JSON integer, or a name of the given kind. A negative integer
// wraps through the 64-bit read, so -1 becomes 0xFFFFFFFF, and 0xFFFF after the callers' TW_UINT16
// casts. Floats, booleans and other types fail.
std::uint32_t ReadNumber(const json& value, NameKind kind, const char* what) {
  if (value.is_number_unsigned()) return value.get<std::uint32_t>();
  if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
  if (value.is_string()) {
    if (auto found = ValueOf(kind, value.get<std::string>())) return *found;
    Fail(std::string("unknown name ") + value.get<std::string>() + " for " + what);
  }
  Fail(std::string(what) + " must be a number or a name");
}

// A missing key yields the fallback, and a present key of the wrong type fails with the key's
// name. T is deduced from the fallback, so Get(value, "min", 0.0) reads a double.
template <typename T>
T Get(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    Fail(std::string("bad value for \"") + key + "\"");
  }
}

// Identity text: a UTF-8 string, or {"hex": "..."} for exact bytes.
std::string ReadRawText(const json& value, std::size_t limit, const char* what) {
  std::string bytes;
  if (value.is_string()) {
    bytes = value.get<std::string>();
  } else if (value.is_object() && value.contains("hex") && value["hex"].is_string()) {
    CheckKeys(value, {"hex"}, what);
    if (!HexToBytes(value["hex"].get<std::string>(), &bytes)) Fail(std::string("bad hex in ") + what);
  } else {
    Fail(std::string(what) + " must be a string or {\"hex\": ...}");
  }
  // The limit applies to the final bytes, so hex text decoding to 34 bytes passes and 35 fails.
  if (bytes.size() > limit) Fail(std::string(what) + " is longer than " + std::to_string(limit) + " bytes");
  return bytes;
}

CapItem ReadItem(const json& value, TW_UINT16 type) {
  CapItem item;
  // Text items are bounded by the standard size of their item type. Frames need exactly four
  // numbers, and booleans become 1 or 0 in any numeric type.
  if (IsTextItemType(type)) {
    item.text = ReadRawText(value, TwainStandardItemSize(type), "a text item");
  } else if (type == TWTY_FRAME) {
    if (!value.is_array() || value.size() != 4) Fail("a frame item must be [left, top, right, bottom]");
    for (std::size_t i = 0; i < 4; ++i) item.frame[i] = value[i].get<double>();
  } else if (value.is_boolean()) {
    item.number = value.get<bool>() ? 1 : 0;
  } else if (value.is_number()) {
    item.number = value.get<double>();
  } else if (value.is_string()) {
    const auto name = value.get<std::string>();
    // A name is tried first as a capability value and then as a capability id, so an item can name
    // a capability, as a CAP_SUPPORTEDCAPS list needs.
    auto found = ValueOf(NameKind::kCapabilityValue, name);
    if (!found) found = ValueOf(NameKind::kCapability, name);
    if (!found) Fail("unknown value name " + name);
    item.number = *found;
  } else {
    Fail("a capability item must be a number, a boolean or a name");
  }
  return item;
}

TW_UINT16 ReadContainer(const json& value) {
  if (value.is_string()) {
    const auto name = value.get<std::string>();
    if (name == "onevalue") return TWON_ONEVALUE;
    if (name == "enumeration") return TWON_ENUMERATION;
    if (name == "range") return TWON_RANGE;
    if (name == "array") return TWON_ARRAY;
  }
  // Anything other than the four short words, including a container constant's name, goes through
  // ReadNumber.
  return static_cast<TW_UINT16>(ReadNumber(value, NameKind::kContainer, "container"));
}

TW_UINT32 ReadQuery(const json& value) {
  // A non-array is one number or name. An array ORs its words, so ["get", "set"] gives TWQC_GET |
  // TWQC_SET and an empty array gives 0. A non-string entry throws a json error, which
  // ParseScenario reports as a bad value.
  if (!value.is_array()) return ReadNumber(value, NameKind::kCapabilityValue, "query");
  TW_UINT32 flags = 0;
  for (const auto& entry : value) {
    const auto word = entry.get<std::string>();
    if (word == "get") flags |= TWQC_GET;
    else if (word == "set") flags |= TWQC_SET;
    else if (word == "getdefault") flags |= TWQC_GETDEFAULT;
    else if (word == "getcurrent") flags |= TWQC_GETCURRENT;
    else if (word == "reset") flags |= TWQC_RESET;
    else Fail("unknown query word " + word);
  }
  return flags;
}

SetBehaviour ReadSetBehaviour(const json& value, TW_UINT16 type) {
  SetBehaviour set;
  // "success" keeps the default rc and cc; "checkstatus" changes only rc.
  if (value.is_string() && value.get<std::string>() == "success") return set;
  if (value.is_string() && value.get<std::string>() == "checkstatus") {
    set.rc = TWRC_CHECKSTATUS;
    return set;
  }
  CheckKeys(value, {"rc", "cc", "settle"}, "set");
  // In the object form rc is required. A missing one makes at() throw, which ParseScenario reports
  // as a bad value. settle is read with the capability's item type.
  set.rc = static_cast<TW_UINT16>(ReadNumber(value.at("rc"), NameKind::kReturnCode, "rc"));
  if (value.contains("cc")) set.cc = static_cast<TW_UINT16>(ReadNumber(value["cc"], NameKind::kConditionCode, "cc"));
  if (value.contains("settle")) set.settle = ReadItem(value["settle"], type);
  return set;
}

CapabilityScript ReadCapability(const json& value) {
  CheckKeys(value, {"cap", "container", "type", "current", "default", "values", "min", "max", "step", "query",
                    "set", "current_index", "default_index", "num_items", "block_size",
                    "query_block_size"},
            "a capability");
  CapabilityScript cap;
  // Fields are read in dependency order. item_type comes before values, current and default,
  // because ReadItem depends on it. min comes before current, because a range without "current"
  // starts at min. current comes before default, which copies it when absent.
  cap.id = static_cast<TW_UINT16>(ReadNumber(value.at("cap"), NameKind::kCapability, "cap"));
  if (value.contains("container")) cap.container = ReadContainer(value["container"]);
  if (value.contains("type")) {
    cap.item_type = static_cast<TW_UINT16>(ReadNumber(value["type"], NameKind::kItemType, "type"));
  }
  if (value.contains("values")) {
    for (const auto& entry : value["values"]) cap.values.push_back(ReadItem(entry, cap.item_type));
  }
  cap.min = Get(value, "min", 0.0);
  cap.max = Get(value, "max", 0.0);
  cap.step = Get(value, "step", 1.0);
  if (value.contains("current")) {
    cap.current = ReadItem(value["current"], cap.item_type);
  } else if (cap.container == TWON_RANGE) {
    cap.current.number = cap.min;
  } else if (!cap.values.empty()) {
    cap.current = cap.values.front();
  }
  cap.default_value = value.contains("default") ? ReadItem(value["default"], cap.item_type) : cap.current;
  // By default an array capability is only readable, and other containers can also be set and
  // reset. An explicit "query" replaces these flags entirely rather than adding to them.
  cap.query = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;
  if (cap.container != TWON_ARRAY) cap.query |= TWQC_SET | TWQC_RESET;
  if (value.contains("query")) cap.query = ReadQuery(value["query"]);
  if (value.contains("set")) cap.set = ReadSetBehaviour(value["set"], cap.item_type);
  // These header fields are read with get<TW_UINT32>, so names are not accepted here.
  if (value.contains("current_index")) cap.current_index = value["current_index"].get<TW_UINT32>();
  if (value.contains("default_index")) cap.default_index = value["default_index"].get<TW_UINT32>();
  if (value.contains("num_items")) cap.num_items = value["num_items"].get<TW_UINT32>();
  if (value.contains("block_size")) cap.block_size = value["block_size"].get<TW_UINT32>();
  if (value.contains("query_block_size")) {
    cap.query_block_size = value["query_block_size"].get<TW_UINT32>();
  }
  return cap;
}

void ReadPages(const json& value, std::vector<PageScript>* pages) {
  for (const auto& entry : value) {
    CheckKeys(entry,
              {"width", "height", "bit_depth", "top_down", "bitfields", "palette", "unknown_length",
               "resolution", "repeat"},
              "a page");
    // Each page starts from the PageScript defaults (200 x 100, 24 bits, 200 dpi) and overrides
    // only the keys given. Checks run after every field is read.
    PageScript page;
    page.width = Get(entry, "width", page.width);
    page.height = Get(entry, "height", page.height);
    page.bit_depth = Get(entry, "bit_depth", page.bit_depth);
    page.top_down = Get(entry, "top_down", page.top_down);
    page.bitfields = Get(entry, "bitfields", page.bitfields);
    page.unknown_length = Get(entry, "unknown_length", page.unknown_length);
    page.resolution = Get(entry, "resolution", page.resolution);
    const auto palette = Get<std::string>(entry, "palette", "gray");
    if (palette != "gray" && palette != "color") Fail("palette must be \"gray\" or \"color\"");
    page.color_palette = palette == "color";
    const int depth = page.bit_depth;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32 && depth != 48) {
      Fail("bit_depth must be 1, 4, 8, 16, 24, 32 or 48");
    }
    if (page.width <= 0 || page.height <= 0) Fail("page width and height must be positive");
    // The page is appended "repeat" times. A repeat of 0 or less adds no page.
    const int repeat = Get(entry, "repeat", 1);
    for (int i = 0; i < repeat; ++i) pages->push_back(page);
  }
}

std::vector<EventScript> ReadEvents(const json& value) {
  std::vector<EventScript> events;
  for (const auto& entry : value) {
    EventScript event;
    // An entry is either a bare message, as a number or a name, or an object with "message" and an
    // optional "delay_ms".
    if (entry.is_object()) {
      CheckKeys(entry, {"message", "delay_ms"}, "an event");
      event.message = static_cast<TW_UINT16>(ReadNumber(entry.at("message"), NameKind::kMessage, "message"));
      event.delay_ms = Get(entry, "delay_ms", event.delay_ms);
    } else {
      event.message = static_cast<TW_UINT16>(ReadNumber(entry, NameKind::kMessage, "message"));
    }
    events.push_back(event);
  }
  return events;
}

UiScript ReadUi(const json& value) {
  CheckKeys(value, {"windows", "disable_parent"}, "ui");
  UiScript ui;
  if (value.contains("windows")) {
    for (const auto& entry : value["windows"]) {
      CheckKeys(entry, {"title", "owned", "close_after_ms", "outlives_disable"}, "a ui window");
      // The fields follow UiWindowScript's order: title is required, owned defaults to true,
      // close_after_ms to 0 and outlives_disable to false.
      ui.windows.push_back({entry.at("title").get<std::string>(), Get(entry, "owned", true),
                            Get<TW_UINT32>(entry, "close_after_ms", 0),
                            Get(entry, "outlives_disable", false)});
    }
  }
  if (value.contains("disable_parent")) ui.disable_parent = value["disable_parent"].get<bool>();
  return ui;
}

std::shared_ptr<const SourceScript> ReadSource(const json& value, std::size_t index) {
  CheckKeys(value, {"id", "manufacturer", "product_family", "product_name", "info", "version", "language",
                    "country", "protocol", "supported_groups", "capabilities", "pages", "end_counts", "memory",
                    "events", "ui_events", "ui", "ready_on_post"},
            "a source");
  auto source = std::make_shared<SourceScript>();
  IdentityScript& id = source->identity;
  // The default id and product name come from the source's position. The third source (index 2)
  // gets id 3 and "Virtual Scanner 3" unless it gives its own. Each identity text is limited to 34
  // bytes.
  id.id = Get(value, "id", static_cast<TW_UINT32>(index + 1));
  id.product_name = "Virtual Scanner " + std::to_string(index + 1);
  if (value.contains("manufacturer")) id.manufacturer = ReadRawText(value["manufacturer"], 34, "manufacturer");
  if (value.contains("product_family")) {
    id.product_family = ReadRawText(value["product_family"], 34, "product_family");
  }
  if (value.contains("product_name")) id.product_name = ReadRawText(value["product_name"], 34, "product_name");
  if (value.contains("info")) id.info = ReadRawText(value["info"], 34, "info");
  if (value.contains("version")) {
    // Version and protocol are [major, minor] arrays. A shorter array makes at() throw, which ends
    // as a bad value.
    id.version_major = value["version"].at(0).get<TW_UINT16>();
    id.version_minor = value["version"].at(1).get<TW_UINT16>();
  }
  id.language = Get(value, "language", id.language);
  id.country = Get(value, "country", id.country);
  if (value.contains("protocol")) {
    id.protocol_major = value["protocol"].at(0).get<TW_UINT16>();
    id.protocol_minor = value["protocol"].at(1).get<TW_UINT16>();
  }
  id.supported_groups = Get(value, "supported_groups", id.supported_groups);

  // A given list replaces the defaults wholly, so an empty array leaves the source with no
  // capabilities.
  if (value.contains("capabilities")) {
    for (const auto& entry : value["capabilities"]) source->capabilities.push_back(ReadCapability(entry));
  } else {
    source->capabilities = DefaultCapabilities();
  }
  // Records whether the script itself lists CAP_SUPPORTEDCAPS.
  for (const auto& cap : source->capabilities) {
    source->explicit_supported_caps = source->explicit_supported_caps || cap.id == CAP_SUPPORTEDCAPS;
  }
  // Without "pages" the source scans one default page. An empty array gives it none.
  if (value.contains("pages")) {
    ReadPages(value["pages"], &source->pages);
  } else {
    source->pages.push_back(PageScript{});
  }
  if (value.contains("end_counts")) source->end_counts = value["end_counts"].get<std::vector<TW_UINT16>>();
  if (value.contains("memory")) {
    const json& memory = value["memory"];
    CheckKeys(memory, {"min", "max", "preferred", "rows_per_strip", "empty_strips"}, "memory");
    MemoryScript& script = source->memory;
    // Each memory field overrides its default on its own.
    script.min_buffer = Get(memory, "min", script.min_buffer);
    script.max_buffer = Get(memory, "max", script.max_buffer);
    script.preferred = Get(memory, "preferred", script.preferred);
    script.rows_per_strip = Get(memory, "rows_per_strip", script.rows_per_strip);
    script.empty_strips = Get(memory, "empty_strips", script.empty_strips);
  }
  // Without "events" there is one default EventScript. Without "ui_events" the UI case copies
  // whichever events were chosen, so one list serves both.
  source->events = value.contains("events") ? ReadEvents(value["events"]) : std::vector<EventScript>{EventScript{}};
  source->ui_events = value.contains("ui_events") ? ReadEvents(value["ui_events"]) : source->events;
  if (value.contains("ui")) source->ui = ReadUi(value["ui"]);
  source->ready_on_post = Get(value, "ready_on_post", false);
  return source;
}

FaultScript ReadFault(const json& value) {
  CheckKeys(value, {"source", "dg", "dat", "msg", "cap", "occurrence", "helper_mode", "dsm_profile", "delay_ms", "hang_event",
                    "exit_code", "crash", "rc", "cc", "null_handle", "unlockable_handle", "skip_file_write",
                    "cut_file_write", "keep_file_time", "null_callback", "short_dib", "after_call"},
            "a fault");
  FaultScript fault;
  // Each field is set only when present. An absent optional matches any call.
  if (value.contains("source")) fault.source = value["source"].get<std::string>();
  if (value.contains("dg")) fault.dg = ReadNumber(value["dg"], NameKind::kDataGroup, "dg");
  if (value.contains("dat")) {
    fault.dat = static_cast<TW_UINT16>(ReadNumber(value["dat"], NameKind::kDataArgument, "dat"));
  }
  if (value.contains("msg")) fault.msg = static_cast<TW_UINT16>(ReadNumber(value["msg"], NameKind::kMessage, "msg"));
  if (value.contains("cap")) fault.cap = static_cast<TW_UINT16>(ReadNumber(value["cap"], NameKind::kCapability, "cap"));
  if (value.contains("occurrence")) fault.occurrence = value["occurrence"].get<TW_UINT32>();
  if (value.contains("helper_mode")) fault.helper_mode = value["helper_mode"].get<bool>();
  if (value.contains("dsm_profile")) fault.dsm_profile = value["dsm_profile"].get<std::string>();
  fault.delay_ms = Get(value, "delay_ms", fault.delay_ms);
  if (value.contains("hang_event")) fault.hang_event = Utf8ToWide(value["hang_event"].get<std::string>());
  if (value.contains("exit_code")) fault.exit_code = value["exit_code"].get<TW_UINT32>();
  fault.crash = Get(value, "crash", false);
  if (value.contains("rc")) fault.rc = static_cast<TW_UINT16>(ReadNumber(value["rc"], NameKind::kReturnCode, "rc"));
  if (value.contains("cc")) fault.cc = static_cast<TW_UINT16>(ReadNumber(value["cc"], NameKind::kConditionCode, "cc"));
  fault.null_handle = Get(value, "null_handle", false);
  fault.unlockable_handle = Get(value, "unlockable_handle", false);
  fault.skip_file_write = Get(value, "skip_file_write", false);
  if (value.contains("cut_file_write")) fault.cut_file_write = value["cut_file_write"].get<std::size_t>();
  fault.keep_file_time = Get(value, "keep_file_time", false);
  fault.short_dib = Get(value, "short_dib", false);
  fault.after_call = Get(value, "after_call", false);
  fault.null_callback = Get<std::string>(value, "null_callback", "");
  // An empty name means no fault; any other name must be one of the five TW_ENTRYPOINT members.
  if (!fault.null_callback.empty() && fault.null_callback != "DSM_Entry" &&
      fault.null_callback != "DSM_MemAllocate" && fault.null_callback != "DSM_MemFree" &&
      fault.null_callback != "DSM_MemLock" && fault.null_callback != "DSM_MemUnlock") {
    Fail("null_callback must name a TW_ENTRYPOINT member");
  }
  return fault;
}

}  // namespace

std::shared_ptr<const Scenario> ParseScenario(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& error) {
    // Only a JSON syntax error ends up here.
    Fail(std::string("invalid JSON: ") + error.what());
  }
  CheckKeys(root, {"dsm", "sources", "faults"}, "the scenario");
  auto scenario = std::make_shared<Scenario>();
  // The whole text is kept so a later read can be compared with it.
  scenario->text = text;
  try {
    if (root.contains("dsm")) {
      CheckKeys(root["dsm"], {"version"}, "dsm");
      // Without "dsm", or without its "version", the version stays 2.
      scenario->dsm_version = Get(root["dsm"], "version", 2);
      if (scenario->dsm_version != 1 && scenario->dsm_version != 2) Fail("dsm version must be 1 or 2");
    }
    if (root.contains("sources")) {
      const json& sources = root["sources"];
      // An indexed loop, so that ReadSource gets each source's position.
      for (std::size_t i = 0; i < sources.size(); ++i) scenario->sources.push_back(ReadSource(sources.at(i), i));
    }
    if (root.contains("faults")) {
      for (const auto& entry : root["faults"]) scenario->faults.push_back(ReadFault(entry));
    }
  } catch (const json::exception& error) {
    // A value of the wrong JSON type somewhere deeper.
    Fail(std::string("bad value: ") + error.what());
  }
  return scenario;
}

std::shared_ptr<const Scenario> LoadScenario() {
  const std::wstring path = ReadEnvironment(L"VIRTUAL_TWAIN_SCENARIO");
  // With no variable set, the built-in text goes through the same parser. It gives one source
  // whose product name is "Virtual Scanner" instead of "Virtual Scanner 1".
  if (path.empty()) return ParseScenario(R"({"sources": [{"product_name": "Virtual Scanner"}]})");
  std::string text;
  // The path is reported in UTF-8 so it fits into the exception text.
  if (!ReadWholeFile(path, &text)) Fail("cannot read " + WideToUtf8(path));
  return ParseScenario(text);
}

std::vector<CapabilityScript> DefaultCapabilities() {
  // Builds an enumeration holding every listed value, with the same current and default and all
  // five query operations.
  auto enumeration = [](TW_UINT16 id, TW_UINT16 type, std::vector<double> values, double current) {
    CapabilityScript cap;
    cap.id = id;
    cap.container = TWON_ENUMERATION;
    cap.item_type = type;
    for (double v : values) cap.values.push_back(CapItem{v, {}, {}});
    cap.current.number = current;
    cap.default_value.number = current;
    cap.query = TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET;
    return cap;
  };
  // Leaves container at TWON_ONEVALUE from CapabilityScript and uses the query flags it is given.
  auto one = [](TW_UINT16 id, TW_UINT16 type, double value, TW_UINT32 query) {
    CapabilityScript cap;
    cap.id = id;
    cap.item_type = type;
    cap.current.number = value;
    cap.default_value.number = value;
    cap.query = query;
    return cap;
  };
  constexpr TW_UINT32 kReadOnly = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;
  constexpr TW_UINT32 kSettable = kReadOnly | TWQC_SET | TWQC_RESET;
  // Transfer count starts at -1 and can be set, device-online and UI-controllable are fixed true,
  // and indicators can be set. The enumerations default to native transfer, 24-bit RGB, inches,
  // 200 dpi, BMP files and no compression.
  return {
      one(CAP_XFERCOUNT, TWTY_INT16, -1, kSettable),
      one(CAP_DEVICEONLINE, TWTY_BOOL, 1, kReadOnly),
      one(CAP_UICONTROLLABLE, TWTY_BOOL, 1, kReadOnly),
      one(CAP_INDICATORS, TWTY_BOOL, 1, kSettable),
      enumeration(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, TWSX_NATIVE),
      enumeration(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_RGB),
      enumeration(ICAP_BITDEPTH, TWTY_UINT16, {1, 8, 24}, 24),
      enumeration(ICAP_UNITS, TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS}, TWUN_INCHES),
      enumeration(ICAP_XRESOLUTION, TWTY_FIX32, {100, 200, 300}, 200),
      enumeration(ICAP_YRESOLUTION, TWTY_FIX32, {100, 200, 300}, 200),
      enumeration(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, {TWFF_TIFF, TWFF_BMP, TWFF_JFIF, TWFF_PNG}, TWFF_BMP),
      enumeration(ICAP_COMPRESSION, TWTY_UINT16, {TWCP_NONE}, TWCP_NONE),
  };
}

}  // namespace virtual_twain
