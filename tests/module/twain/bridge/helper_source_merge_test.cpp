/*
 * Checks MergeHelperSources, which folds the sources that a helper of another architecture reports
 * into the direct list. A helper source that matches an entry by the same id, or by a
 * maker|family|product key found once on each side, only adds a route to its bridge id
 * "twain-bridge:<arch>:<id>". Any other helper source is appended under that bridge id, with its
 * key stored. The route and key maps are passed in by the caller, so one call per helper
 * architecture builds on the last.
 */
#include "module/twain/bridge/helper_source_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace editor::module::twain {
namespace {

using Routes = std::map<std::string, std::string>;

// Every source gets the same family, "Flatbed", so the key differs only by maker and product.
// Sources default to online and openable.
TwainSourceInfo Source(const std::string& id, const std::string& maker,
                       const std::string& product, bool openable = true,
                       const std::string& status = "online") {
  TwainSourceInfo source;
  source.source_id = id;
  source.manufacturer = maker;
  source.product_family = "Flatbed";
  source.product_name = product;
  source.openable = openable;
  source.status = status;
  return source;
}

std::vector<std::string> Ids(const std::vector<TwainSourceInfo>& list) {
  std::vector<std::string> ids;
  for (const auto& source : list) ids.push_back(source.source_id);
  return ids;
}

// Both kinds of ambiguity, two direct entries or two helper sources sharing a key, append without
// a route. An installed-file id takes no part in key matching. A later helper source that has the
// id of an earlier helper source matches the entry already appended for it, with a route from that
// bridge id to itself. Among duplicate matches, the first route stays.
TEST(HelperSourceMergeTest, MatchesBySameDsmIdOrUniqueKeyElseAppendsBridgeSources) {
  struct Case {
    const char* name;
    std::vector<TwainSourceInfo> direct;
    std::vector<TwainSourceInfo> helper;
    std::vector<std::string> ids_after;
    Routes routes_after;
  };
  const std::vector<Case> cases = {
      {"same DSM id merges even when keys differ",
       {Source("twain:acme:1", "Acme", "One")},
       {Source("twain:acme:1", "Other", "Name")},
       {"twain:acme:1"},
       {{"twain:acme:1", "twain-bridge:x86:twain:acme:1"}}},
      {"unique key on both sides merges",
       {Source("twain:acme:1", "Acme", "One")},
       {Source("twain:acme-32:9", "Acme", "One")},
       {"twain:acme:1"},
       {{"twain:acme:1", "twain-bridge:x86:twain:acme-32:9"}}},
      {"two direct entries with the key: ambiguous, appended",
       {Source("twain:acme:1", "Acme", "One"), Source("twain:acme:2", "Acme", "One")},
       {Source("twain:acme-32:9", "Acme", "One")},
       {"twain:acme:1", "twain:acme:2", "twain-bridge:x86:twain:acme-32:9"},
       {}},
      {"two helper sources with the key: both appended",
       {Source("twain:acme:1", "Acme", "One")},
       {Source("twain:h:1", "Acme", "One"), Source("twain:h:2", "Acme", "One")},
       {"twain:acme:1", "twain-bridge:x86:twain:h:1", "twain-bridge:x86:twain:h:2"},
       {}},
      {"an installed file's key is not counted: appended",
       {Source("twain:acme:1", "Acme", "One")},
       {Source("twain-installed:x86:acme", "Acme", "One")},
       {"twain:acme:1", "twain-bridge:x86:twain-installed:x86:acme"},
       {}},
      {"a later helper source matches an earlier bridge source by DSM id",
       {},
       {Source("twain:h:1", "Acme", "One"), Source("twain:h:1", "Acme", "Two")},
       {"twain-bridge:x86:twain:h:1"},
       {{"twain-bridge:x86:twain:h:1", "twain-bridge:x86:twain:h:1"}}},
      {"two x86 matches of one direct source: the first stays",
       {Source("twain:acme:1", "Acme", "One")},
       {Source("twain:acme:1", "Acme", "One"), Source("twain:acme:1", "B", "C")},
       {"twain:acme:1"},
       {{"twain:acme:1", "twain-bridge:x86:twain:acme:1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TwainSourceInfo> list = c.direct;
    Routes routes;
    std::map<std::string, std::string> keys;
    // The helper is x86 and the runtime architecture is x64 in every case.
    MergeHelperSources(&list, "x86", c.helper, "x64", &routes, &keys);
    EXPECT_EQ(Ids(list), c.ids_after);
    EXPECT_EQ(routes, c.routes_after);
  }
}

TEST(HelperSourceMergeTest, BridgeSourcesNameTheirHelperAndKeepItsKey) {
  std::vector<TwainSourceInfo> list;
  Routes routes;
  std::map<std::string, std::string> keys;
  MergeHelperSources(&list, "x86",
                     {Source("twain:h:1", "Acme", "One", true, "offline"),
                      Source("twain-installed:x86:b", "Acme", "Two", false, "driver_missing")},
                     "x64", &routes, &keys);
  ASSERT_EQ(list.size(), 2u);
  // An appended source's family is replaced by "<arch> source via helper". Status "offline" is
  // shown as "online", while "driver_missing" is kept.
  EXPECT_EQ(list[0].product_family, "x86 source via helper");
  EXPECT_EQ(list[0].status, "online");
  EXPECT_EQ(list[1].status, "driver_missing");
  // The stored key is the lower-cased maker, family and product joined by "|".
  EXPECT_EQ(keys.at("twain-bridge:x86:twain:h:1"), "acme|flatbed|one");
}

// The helper whose architecture equals the runtime one ("x64") takes the route to its own bridge
// id, whether it merges first or second, and the list stays at one entry.
TEST(HelperSourceMergeTest, TheRuntimeArchitecturesHelperAlwaysTakesTheRoute) {
  const std::vector<TwainSourceInfo> direct = {Source("twain:acme:1", "Acme", "One")};
  std::map<std::string, std::string> keys;
  for (const bool x64_first : {true, false}) {
    SCOPED_TRACE(x64_first);
    std::vector<TwainSourceInfo> list = direct;
    Routes routes;
    const std::vector<std::string> order =
        x64_first ? std::vector<std::string>{"x64", "x86"} : std::vector<std::string>{"x86", "x64"};
    for (const std::string& arch : order) {
      MergeHelperSources(&list, arch, {Source("twain:acme:1", "Acme", "One")}, "x64", &routes,
                         &keys);
    }
    EXPECT_EQ(routes.at("twain:acme:1"), "twain-bridge:x64:twain:acme:1");
    EXPECT_EQ(list.size(), 1u);
  }
}

}  // namespace
}  // namespace editor::module::twain
