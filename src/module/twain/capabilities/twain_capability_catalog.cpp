/*
 * Turns capability ids into names, keys and the item type used to set them, and turns values of
 * enumerated capabilities into names and back. Every lookup is a linear scan over a constexpr
 * array, so the first matching row wins. A requested value name is first normalized: lower case,
 * '_' as separator, one TWAIN prefix removed. It is then compared with each row's name and two
 * aliases. The item-size and type-name helpers describe TWAIN item types for the code that reads
 * containers, and no function keeps any state.
 */
#include "module/twain/capabilities/twain_capability_catalog.h"

#include <array>

#include "module/twain/twain_defs.h"

namespace editor::module::twain {
namespace {

// set_as is the TWTY_ type written into the one-value container when the capability is set.
// CapabilityIdFromName accepts both name and key.
struct CatalogEntry {
  std::uint16_t id;
  std::string_view name;
  std::string_view key;
  std::uint16_t set_as;
};

// The count 32 must match the rows listed. Extra rows fail to compile, and missing ones would
// become zero rows with id 0 and empty names.
constexpr std::array<CatalogEntry, 32> kCatalog{{
    {CAP_XFERCOUNT, "CAP_XFERCOUNT", "xfer_count", TWTY_INT16},
    {ICAP_COMPRESSION, "ICAP_COMPRESSION", "compression", TWTY_UINT16},
    {ICAP_PIXELTYPE, "ICAP_PIXELTYPE", "pixel_type", TWTY_UINT16},
    {ICAP_UNITS, "ICAP_UNITS", "units", TWTY_UINT16},
    {ICAP_XFERMECH, "ICAP_XFERMECH", "xfer_mech", TWTY_UINT16},
    {CAP_FEEDERENABLED, "CAP_FEEDERENABLED", "feeder_enabled", TWTY_BOOL},
    {CAP_FEEDERLOADED, "CAP_FEEDERLOADED", "feeder_loaded", TWTY_BOOL},
    {CAP_SUPPORTEDCAPS, "CAP_SUPPORTEDCAPS", "supported_caps", TWTY_UINT16},
    {CAP_AUTOFEED, "CAP_AUTOFEED", "auto_feed", TWTY_BOOL},
    {CAP_INDICATORS, "CAP_INDICATORS", "indicators", TWTY_BOOL},
    {CAP_PAPERDETECTABLE, "CAP_PAPERDETECTABLE", "paper_detectable", TWTY_BOOL},
    {CAP_UICONTROLLABLE, "CAP_UICONTROLLABLE", "ui_controllable", TWTY_BOOL},
    {CAP_DEVICEONLINE, "CAP_DEVICEONLINE", "device_online", TWTY_BOOL},
    {CAP_DUPLEX, "CAP_DUPLEX", "duplex", TWTY_UINT16},
    {CAP_DUPLEXENABLED, "CAP_DUPLEXENABLED", "duplex_enabled", TWTY_BOOL},
    {CAP_ENABLEDSUIONLY, "CAP_ENABLEDSUIONLY", "enable_ds_ui_only", TWTY_BOOL},
    {ICAP_BRIGHTNESS, "ICAP_BRIGHTNESS", "brightness", TWTY_FIX32},
    {ICAP_CONTRAST, "ICAP_CONTRAST", "contrast", TWTY_FIX32},
    {ICAP_IMAGEFILEFORMAT, "ICAP_IMAGEFILEFORMAT", "image_file_format", TWTY_UINT16},
    {ICAP_ORIENTATION, "ICAP_ORIENTATION", "orientation", TWTY_UINT16},
    {ICAP_PHYSICALWIDTH, "ICAP_PHYSICALWIDTH", "physical_width", TWTY_FIX32},
    {ICAP_PHYSICALHEIGHT, "ICAP_PHYSICALHEIGHT", "physical_height", TWTY_FIX32},
    {ICAP_XNATIVERESOLUTION, "ICAP_XNATIVERESOLUTION", "native_resolution_x", TWTY_FIX32},
    {ICAP_YNATIVERESOLUTION, "ICAP_YNATIVERESOLUTION", "native_resolution_y", TWTY_FIX32},
    {ICAP_XRESOLUTION, "ICAP_XRESOLUTION", "resolution_x", TWTY_FIX32},
    {ICAP_YRESOLUTION, "ICAP_YRESOLUTION", "resolution_y", TWTY_FIX32},
    {ICAP_MAXFRAMES, "ICAP_MAXFRAMES", "max_frames", TWTY_UINT16},
    {ICAP_BITORDER, "ICAP_BITORDER", "bit_order", TWTY_UINT16},
    {ICAP_PIXELFLAVOR, "ICAP_PIXELFLAVOR", "pixel_flavor", TWTY_UINT16},
    {ICAP_PLANARCHUNKY, "ICAP_PLANARCHUNKY", "planar_chunky", TWTY_UINT16},
    {ICAP_SUPPORTEDSIZES, "ICAP_SUPPORTEDSIZES", "supported_sizes", TWTY_UINT16},
    {ICAP_BITDEPTH, "ICAP_BITDEPTH", "bit_depth", TWTY_UINT16},
}};

// Each row holds a value, the reported name and up to two accepted aliases, with {} for an absent
// alias. Value 0 is reported as "bw", and "black_white" or "bitonal" are also accepted.
constexpr TwainNamedValue kPixelTypes[] = {
    {0, "bw", "black_white", "bitonal"},
    {1, "gray", "grayscale", {}},
    {2, "rgb", "color", {}},
    {3, "palette", {}, {}},
    {4, "cmy", {}, {}},
    {5, "cmyk", {}, {}},
    {6, "yuv", {}, {}},
    {7, "yuvk", {}, {}},
    {8, "ciexyz", "cie_xyz", {}},
    {9, "lab", {}, {}},
    {10, "srgb", {}, {}},
    {11, "srgb64", "scrgb", {}},
    {12, "bgr", {}, {}},
    {13, "cielab", "cie_lab", {}},
    {14, "cieluv", "cie_luv", {}},
    {15, "ycbcr", {}, {}},
    {16, "infrared", "ir", {}},
};

// Values without a row, such as 3 here, get an empty name from CapabilityValueName, and no text
// maps to them.
constexpr TwainNamedValue kTransferMechanisms[] = {
    {0, "native", {}, {}},
    {1, "file", "disk_file", {}},
    {2, "memory", "buffered_memory", {}},
    {4, "memfile", "memory_file", {}},
};

constexpr TwainNamedValue kImageFileFormats[] = {
    {0, "tiff", "tif", {}},
    {1, "pict", {}, {}},
    {2, "bmp", "bitmap", {}},
    {3, "xbm", {}, {}},
    {4, "jpg", "jpeg", "jfif"},
    {5, "fpx", "flashpix", {}},
    {6, "tiff_multi", "tiffmulti", "multi_page_tiff"},
    {7, "png", {}, {}},
    {8, "spiff", {}, {}},
    {9, "exif", {}, {}},
    {10, "pdf", {}, {}},
    {11, "jp2", "jpeg2000", {}},
    {13, "jpx", {}, {}},
    {14, "dejavu", "djvu", {}},
    {15, "pdfa", "pdf_a", {}},
    {16, "pdfa2", "pdf_a2", {}},
    {17, "pdf_raster", "pdfraster", {}},
};

constexpr TwainNamedValue kUnits[] = {
    {0, "inches", "inch", {}},
    {1, "centimeters", "centimeter", "cm"},
    {2, "picas", "pica", {}},
    {3, "points", "point", {}},
    {4, "twips", "twip", {}},
    {5, "pixels", "pixel", "px"},
    {6, "millimeters", "millimeter", "mm"},
};

// Tables are per capability, so the same text can give different values. "jpeg" is 6 here but 4 as
// an ICAP_IMAGEFILEFORMAT name, and "png" is 9 here but 7 there.
constexpr TwainNamedValue kCompressions[] = {
    {0, "none", {}, {}},
    {1, "packbits", {}, {}},
    {2, "group31d", {}, {}},
    {3, "group31deol", {}, {}},
    {4, "group32d", {}, {}},
    {5, "group4", {}, {}},
    {6, "jpeg", "jpg", {}},
    {7, "lzw", {}, {}},
    {8, "jbig", {}, {}},
    {9, "png", {}, {}},
    {10, "rle4", {}, {}},
    {11, "rle8", {}, {}},
    {12, "bitfields", {}, {}},
    {13, "zip", "deflate", {}},
    {14, "jpeg2000", "jp2", {}},
};

constexpr TwainNamedValue kBitOrders[] = {
    {0, "lsb_first", "lsbfirst", {}},
    {1, "msb_first", "msbfirst", {}},
};

constexpr TwainNamedValue kPlanarChunky[] = {
    {0, "chunky", {}, {}},
    {1, "planar", {}, {}},
};

constexpr TwainNamedValue kPixelFlavors[] = {
    {0, "chocolate", "zero_black", {}},
    {1, "vanilla", "zero_white", {}},
};

constexpr TwainNamedValue kOrientations[] = {
    {0, "rot0", "portrait", {}},
    {1, "rot90", {}, {}},
    {2, "rot180", {}, {}},
    {3, "rot270", "landscape", {}},
    {4, "auto", {}, {}},
    {5, "auto_text", "autotext", {}},
    {6, "auto_picture", "autopicture", {}},
};

constexpr TwainNamedValue kDuplexModes[] = {
    {0, "none", {}, {}},
    {1, "one_pass_duplex", "1passduplex", "1pass"},
    {2, "two_pass_duplex", "2passduplex", "2pass"},
};

// The values are not contiguous: 8 and 17 to 53 have no row, and 54 follows 16.
constexpr TwainNamedValue kSupportedSizes[] = {
    {0, "none", {}, {}},
    {1, "a4", {}, {}},
    {2, "jisb5", {}, {}},
    {3, "us_letter", "letter", "usletter"},
    {4, "us_legal", "legal", "uslegal"},
    {5, "a5", {}, {}},
    {6, "isob4", {}, {}},
    {7, "isob6", {}, {}},
    {9, "us_ledger", "ledger", "usledger"},
    {10, "us_executive", "executive", "usexecutive"},
    {11, "a3", {}, {}},
    {12, "isob3", {}, {}},
    {13, "a6", {}, {}},
    {14, "c4", {}, {}},
    {15, "c5", {}, {}},
    {16, "c6", {}, {}},
    {54, "max_size", "maxsize", {}},
};

// Deduces the row count from the array, so a table's size always follows the rows written for it.
template <std::size_t N>
constexpr TwainNamedValueTable TableOf(const TwainNamedValue (&rows)[N]) {
  return TwainNamedValueTable{rows, N};
}

struct NamedTable {
  std::uint16_t id;
  TwainNamedValueTable table;
};

// Eleven entries, the count HasNamedCapabilityValues promises. CAP_SUPPORTEDCAPS has no table and
// is handled separately in CapabilityValueName.
constexpr NamedTable kNamedTables[] = {
    {ICAP_PIXELTYPE, TableOf(kPixelTypes)},
    {ICAP_XFERMECH, TableOf(kTransferMechanisms)},
    {ICAP_IMAGEFILEFORMAT, TableOf(kImageFileFormats)},
    {ICAP_UNITS, TableOf(kUnits)},
    {ICAP_COMPRESSION, TableOf(kCompressions)},
    {ICAP_BITORDER, TableOf(kBitOrders)},
    {ICAP_PLANARCHUNKY, TableOf(kPlanarChunky)},
    {ICAP_PIXELFLAVOR, TableOf(kPixelFlavors)},
    {ICAP_ORIENTATION, TableOf(kOrientations)},
    {CAP_DUPLEX, TableOf(kDuplexModes)},
    {ICAP_SUPPORTEDSIZES, TableOf(kSupportedSizes)},
};

// These are compared after lower-casing, so "TWPT_RGB" becomes "rgb". The list is not tied to the
// table being searched, so any capability's prefix is removed from any request.
constexpr std::string_view kEnumPrefixes[] = {"twpt_", "twsx_", "twff_", "twun_",
                                              "twcp_", "twbo_", "twpc_", "twpf_",
                                              "twor_", "twdx_", "twss_"};

// Returns nullptr for any id the catalogue lacks, which callers turn into fallback names or an
// absent item type.
const CatalogEntry* FindEntry(std::uint16_t id) {
  for (const CatalogEntry& entry : kCatalog) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Example: id 4660 gives "CAP_4660". For an unlisted id, the name and the key are the same text.
std::string UnlistedCapabilityName(std::uint16_t id) { return "CAP_" + std::to_string(id); }

}  // namespace

// Exact, case-sensitive match with no normalization, so "icap_xfermech" gives 0. Callers treat 0
// as unknown.
std::uint16_t CapabilityIdFromName(std::string_view text) {
  for (const CatalogEntry& entry : kCatalog) {
    if (entry.name == text || entry.key == text) return entry.id;
  }
  return 0;
}

std::string CapabilityNameFromId(std::uint16_t id) {
  const CatalogEntry* entry = FindEntry(id);
  return entry ? std::string(entry->name) : UnlistedCapabilityName(id);
}

std::string CapabilityKeyFromId(std::uint16_t id) {
  const CatalogEntry* entry = FindEntry(id);
  return entry ? std::string(entry->key) : UnlistedCapabilityName(id);
}

// CapabilityIdFromName returns 0 for unknown text, so this yields none for it unless some
// catalogue id is 0.
std::optional<std::uint16_t> CapabilitySetItemType(std::uint16_t id) {
  const CatalogEntry* entry = FindEntry(id);
  if (!entry) return std::nullopt;
  return entry->set_as;
}

std::optional<TwainNamedValueTable> CapabilityValueNames(std::uint16_t id) {
  for (const NamedTable& named : kNamedTables) {
    if (named.id == id) return named.table;
  }
  return std::nullopt;
}

bool HasNamedCapabilityValues(std::uint16_t id) { return CapabilityValueNames(id).has_value(); }

// Example: (ICAP_PIXELTYPE, 2) gives "rgb". A negative value or a value with no row gives an empty
// string.
std::string CapabilityValueName(std::uint16_t id, std::int32_t value) {
  if (id == CAP_SUPPORTEDCAPS) {
    // The values of CAP_SUPPORTEDCAPS are capability ids, carried in the
    // low 16 bits of the item.
    return CapabilityNameFromId(static_cast<std::uint16_t>(value));
  }
  const std::optional<TwainNamedValueTable> table = CapabilityValueNames(id);
  if (!table) return {};
  for (const TwainNamedValue& row : *table) {
    if (static_cast<std::int32_t>(row.value) == value) return std::string(row.name);
  }
  return {};
}

// Only ASCII A to Z are lower-cased, and other bytes pass through unchanged. Example: "TWPT-RGB"
// becomes "twpt_rgb" and then "rgb". "Multi Page TIFF" becomes "multi_page_tiff".
std::string NormalizeEnumName(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      normal.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '-' || c == ' ') {
      normal.push_back('_');
    } else {
      normal.push_back(c);
    }
  }
  // Text shorter than a prefix simply fails to match. Only the first matching prefix is removed,
  // so "twpt_twsx_x" leaves "twsx_x".
  for (std::string_view prefix : kEnumPrefixes) {
    if (normal.compare(0, prefix.size(), prefix) == 0) {
      normal.erase(0, prefix.size());
      break;
    }
  }
  return normal;
}

// Rows are tried in table order. *value is written only on a match and stays unchanged on failure.
bool FindNamedTwainValue(const TwainNamedValueTable& table, std::string_view text,
                         std::uint16_t* value) {
  if (!value) return false;
  const std::string normal = NormalizeEnumName(text);
  for (const TwainNamedValue& row : table) {
    // The emptiness checks stop an empty normalized text from matching a row whose alias is
    // absent.
    const bool matches = row.name == normal || (!row.alias1.empty() && row.alias1 == normal) ||
                         (!row.alias2.empty() && row.alias2 == normal);
    if (matches) {
      *value = row.value;
      return true;
    }
  }
  return false;
}

// The string cases return the full sizes of TWAIN's fixed string arrays, which is how containers
// lay them out. An example is 34 for TWTY_STR32.
std::size_t TwainItemSize(std::uint16_t item_type) {
  switch (item_type) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_STR32:
      return 34;
    case TWTY_STR64:
      return 66;
    case TWTY_STR128:
      return 130;
    case TWTY_STR255:
      return 256;
    default:
      // TWTY_INT32, TWTY_UINT32, TWTY_FIX32 and every other type, TWTY_FRAME
      // included: the catalogue carries no frames.
      return 4;
  }
}

// Unknown types are also reported as "int", through the default case.
std::string TwainItemTypeName(std::uint16_t item_type) {
  switch (item_type) {
    case TWTY_BOOL:
      return "bool";
    case TWTY_FIX32:
      return "fixed";
    case TWTY_STR32:
    case TWTY_STR64:
    case TWTY_STR128:
    case TWTY_STR255:
      return "string";
    default:
      return "int";
  }
}

bool IsTwainStringItemType(std::uint16_t item_type) {
  return item_type == TWTY_STR32 || item_type == TWTY_STR64 || item_type == TWTY_STR128 ||
         item_type == TWTY_STR255;
}

}  // namespace editor::module::twain
