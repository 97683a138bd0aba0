/*
 * Tests the helper's startup code: reading an option's value from the argument vector, writing the
 * helper's environment from the accepted options, and telling an empty environment variable from
 * an absent one. Each case builds its argument vector with Arguments so that argv[0] is a program
 * name, as main sees it. Environment checks read both the process block and the C runtime copy,
 * because the two can disagree.
 */
#include "apps/scanmule/helper_startup.h"

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace editor::apps::scanmule {
namespace {

// The argument vector as main receives it, program name first.
struct Arguments {
  // The pointers are taken only after the program name is inserted, since the insert may move the
  // strings and leave earlier c_str() pointers dangling.
  explicit Arguments(std::vector<std::string> args) : texts(std::move(args)) {
    texts.insert(texts.begin(), "scanmule_x64.exe");
    for (const std::string& text : texts) {
      pointers.push_back(text.c_str());
    }
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  const char* const* argv() const { return pointers.data(); }

  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

TEST(HelperStartupTest, FindOptionValue) {
  struct OptionCase {
    std::vector<std::string> args;
    std::string expected;
  };
  // Each case expects the first "--pipe" followed by a separate argument to give that argument
  // verbatim, and anything else to give an empty string.
  const OptionCase cases[] = {
      {{"--pipe", "\\\\.\\pipe\\a"}, "\\\\.\\pipe\\a"},
      {{"--pipe"}, ""},                                 // last: no value
      {{"x", "--pipe", "a", "--pipe", "b"}, "a"},        // the first wins
      {{"--pipe", "--host-arch", "x86"}, "--host-arch"},  // values are not checked
      {{"--PIPE", "a"}, ""},                            // case-sensitive
      {{"--pipe=a"}, ""},
      {{}, ""},
  };
  for (const OptionCase& c : cases) {
    const Arguments arguments(c.args);
    EXPECT_EQ(FindOptionValue(arguments.argc(), arguments.argv(), "--pipe"), c.expected)
        << ::testing::PrintToString(c.args);
  }
  // The program's own name is never taken for an option.
  const char* const own_name[] = {"--pipe", "x"};
  // argv[0] here is "--pipe", so a scan that began at index 0 would return "x"; the empty result
  // shows scanning starts at index 1.
  EXPECT_EQ(FindOptionValue(2, own_name, "--pipe"), "");
}

std::optional<std::string> ProcessVariable(const char* name) {
  char value[256];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
  // A length of 0 is read as absent, so an empty value also comes back as nullopt here.
  if (length == 0) {
    return std::nullopt;
  }
  return std::string(value, length);
}

// Both the process block (read by Windows and by children) and the C
// runtime's copy (read by getenv).
void ExpectVariable(const char* name, const std::optional<std::string>& expected) {
  EXPECT_EQ(ProcessVariable(name), expected) << name;
  const char* runtime_value = std::getenv(name);
  EXPECT_EQ(runtime_value != nullptr ? std::optional<std::string>(runtime_value) : std::nullopt,
            expected)
      << name << " (C runtime)";
}

TEST(HelperStartupTest, WriteHelperEnvironmentSetsModeAndAcceptedOptions) {
  struct EnvironmentCase {
    std::vector<std::string> args;
    std::optional<std::string> host_arch;
    std::optional<std::string> dsm_profile;
  };
  // Only exact values are accepted: "X86", "private-2.5", "x64 " with its trailing space, and
  // "--dsm-profile" with no value each leave their variable unset.
  const EnvironmentCase cases[] = {
      {{"--host-arch", "x86", "--dsm-profile", "compat-2.3.0"}, "x86", "compat-2.3.0"},
      {{"--host-arch", "x64", "--dsm-profile", "private-2.5.1"}, "x64", "private-2.5.1"},
      {{"--host-arch", "X86", "--dsm-profile", "private-2.5"}, std::nullopt, std::nullopt},
      {{"--host-arch", "x64 ", "--dsm-profile"}, std::nullopt, std::nullopt},
      {{"--pipe", "p"}, std::nullopt, std::nullopt},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Clearing both variables before each case keeps an accepted value from one case from showing
    // up as the expected nullopt of the next.
    _putenv("VEXO_SCANMULE_HOST_ARCH=");
    _putenv("VEXO_TWAIN_DSM_PROFILE=");
    const Arguments arguments(c.args);
    WriteHelperEnvironment(arguments.argc(), arguments.argv());
    ExpectVariable("BRISA_LOG_LEVEL", "off");
    ExpectVariable("VEXO_SCANMULE_MODE", "1");
    ExpectVariable("VEXO_SCANMULE_MAIN_THREAD", "1");
    ExpectVariable("VEXO_SCANMULE_HOST_ARCH", c.host_arch);
    ExpectVariable("VEXO_TWAIN_DSM_PROFILE", c.dsm_profile);
  }
}

// Unlike ProcessVariable, which cannot tell an empty value from an absent one, an empty value must
// count as present; the null value removes the variable.
TEST(HelperStartupTest, EnvironmentVariableExistsAlsoWhenEmpty) {
  SetEnvironmentVariableW(L"SCANMULE_TEST_SET", L"value");
  SetEnvironmentVariableW(L"SCANMULE_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"SCANMULE_TEST_UNSET", nullptr);
  EXPECT_TRUE(EnvironmentVariableExists(L"SCANMULE_TEST_SET"));
  EXPECT_TRUE(EnvironmentVariableExists(L"SCANMULE_TEST_EMPTY"));
  EXPECT_FALSE(EnvironmentVariableExists(L"SCANMULE_TEST_UNSET"));
}

}  // namespace
}  // namespace editor::apps::scanmule
