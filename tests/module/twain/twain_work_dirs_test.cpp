/*
 * Checks how the TWAIN work folder is chosen from the environment. Five variables are tried in a
 * fixed order: the first three are taken as they are, and the last two get a runtime subfolder
 * appended, with the current folder as the last fallback. Each case sets or unsets all five
 * through scoped objects, so the machine's own values cannot leak in. The cached
 * GetTwainWorkDirectory is checked apart from the uncached resolver.
 */
#include "module/twain/twain_work_dirs.h"

#include <windows.h>

#include <direct.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;
using testing::ScopedTempFolder;

// The order in which the resolver tries the variables, matched by index to ResolveCase::values.
constexpr const wchar_t* kWorkFolderVariables[] = {
    L"VEXO_TWAIN_WORK_DIR", L"VEXO_SDK_RUNTIME_DIR", L"BRISA_WORK_DIR", L"LOCALAPPDATA",
    L"USERPROFILE"};

struct ResolveCase {
  const char* what;
  // Values of kWorkFolderVariables, in that order; nullopt: unset.
  std::optional<std::wstring> values[5];
  std::string expected;
};

// An empty value counts as unset. The first three values come back unchanged, trailing backslash
// included. The appended parts take their separator from the value, following the JoinPath rule.
TEST(TwainWorkDirsTest, ResolveTakesTheFirstNonEmptySetting) {
  const ResolveCase cases[] = {
      {"work dir wins, taken unchanged",
       {L"D:\\work\\", L"D:\\sdk", L"D:\\brisa", L"C:\\local", L"C:\\user"},
       "D:\\work\\"},
      {"empty work dir is skipped",
       {L"", L"D:\\sdk", L"D:\\brisa", L"C:\\local", L"C:\\user"},
       "D:\\sdk"},
      {"third variable", {std::nullopt, L"", L"D:/brisa", L"C:\\local", std::nullopt}, "D:/brisa"},
      {"local app data, joined with backslashes",
       {std::nullopt, std::nullopt, std::nullopt, L"C:\\Users\\a\\AppData\\Local", L"C:\\user"},
       "C:\\Users\\a\\AppData\\Local\\.vexo\\VEXOLumetraIntlInfo\\twain-runtime"},
      {"local app data with forward slashes",
       {std::nullopt, std::nullopt, std::nullopt, L"C:/local", std::nullopt},
       "C:/local/.vexo/VEXOLumetraIntlInfo/twain-runtime"},
      {"user profile",
       {std::nullopt, std::nullopt, std::nullopt, L"", L"C:\\Users\\b"},
       "C:\\Users\\b\\AppData\\Local\\.vexo\\VEXOLumetraIntlInfo\\twain-runtime"},
      {"non-ASCII value arrives as UTF-8",
       {L"C:\\\u00C5sa", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "C:\\\xC3\x85sa"},
  };
  for (const ResolveCase& c : cases) {
    // Restores every variable when the case ends, before the next case sets its own.
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> scoped;
    for (int i = 0; i < 5; ++i) {
      scoped.push_back(
          std::make_unique<ScopedEnvironmentVariable>(kWorkFolderVariables[i], c.values[i]));
    }
    EXPECT_EQ(ResolveTwainWorkDirectory(), c.expected) << c.what;
  }
}

// With all five unset, the resolver uses the current folder, read as UTF-8. The working directory
// is shared by the whole process, so it is restored right after the calls.
TEST(TwainWorkDirsTest, ResolveFallsBackToTheCurrentFolder) {
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> scoped;
  for (const wchar_t* name : kWorkFolderVariables) {
    scoped.push_back(std::make_unique<ScopedEnvironmentVariable>(name, std::nullopt));
  }
  ScopedTempFolder temp;
  std::filesystem::create_directories(temp.path() / L"\u00E9t\u00E9");
  wchar_t previous[MAX_PATH];
  ASSERT_NE(_wgetcwd(previous, MAX_PATH), nullptr);
  ASSERT_EQ(_wchdir((temp.path() / L"\u00E9t\u00E9").c_str()), 0);
  const std::string current = CurrentDirectoryOrDot();
  const std::string resolved = ResolveTwainWorkDirectory();
  _wchdir(previous);

  EXPECT_EQ(current, temp.utf8() + "\\\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(resolved, current + "\\.vexo\\VEXOLumetraIntlInfo\\twain-runtime");
}

// The subfolder is joined with "/" after "." and with backslashes after "C:\\".
TEST(TwainWorkDirsTest, AppendTwainRuntimeSubdirUsesJoinPath) {
  EXPECT_EQ(AppendTwainRuntimeSubdir("."), "./.vexo/VEXOLumetraIntlInfo/twain-runtime");
  EXPECT_EQ(AppendTwainRuntimeSubdir("C:\\"), "C:\\.vexo\\VEXOLumetraIntlInfo\\twain-runtime");
}

// Empty, unset and unconvertible values all read as "", and a 5000-character value is returned
// whole.
TEST(TwainWorkDirsTest, GetEnvUtf8) {
  const ScopedEnvironmentVariable set(L"TWAIN_TEST_VALUE", L"a\u00E9\u20AC");
  const ScopedEnvironmentVariable empty(L"TWAIN_TEST_EMPTY", L"");
  const ScopedEnvironmentVariable unset(L"TWAIN_TEST_UNSET", std::nullopt);
  const ScopedEnvironmentVariable broken(L"TWAIN_TEST_BROKEN", std::wstring(L"a") + wchar_t(0xD800));
  const ScopedEnvironmentVariable long_value(L"TWAIN_TEST_LONG", std::wstring(5000, L'x'));
  EXPECT_EQ(GetEnvUtf8("TWAIN_TEST_VALUE"), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(GetEnvUtf8("TWAIN_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnvUtf8("TWAIN_TEST_UNSET"), "");
  EXPECT_EQ(GetEnvUtf8("TWAIN_TEST_BROKEN"), "");
  EXPECT_EQ(GetEnvUtf8("TWAIN_TEST_LONG"), std::string(5000, 'x'));
}

// The first call caches the folder, so after the variable is restored and then changed, the same
// folder comes back. Task folders lie under tasks\twain\<task>\<subfolder> of that cached folder.
TEST(TwainWorkDirsTest, WorkFolderIsResolvedOnceAndTaskFoldersLieBelowIt) {
  // Held in an optional so it can be restored mid-test, before the new value is set.
  std::optional<ScopedEnvironmentVariable> work(std::in_place, L"VEXO_TWAIN_WORK_DIR",
                                                L"C:\\work");
  EXPECT_EQ(GetTwainWorkDirectory(), "C:\\work");
  work.reset();
  const ScopedEnvironmentVariable changed(L"VEXO_TWAIN_WORK_DIR", L"C:\\other");
  EXPECT_EQ(GetTwainWorkDirectory(), "C:\\work");
  EXPECT_EQ(TwainTaskDirectory("twain-scan-1", "pages"),
            "C:\\work\\tasks\\twain\\twain-scan-1\\pages");
}

}  // namespace
}  // namespace editor::module::twain
