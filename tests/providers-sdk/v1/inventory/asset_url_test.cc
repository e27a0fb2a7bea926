/*
 * Checks value validation and path lookup in a tree of URL branches, where a node names a key and
 * maps its values to child nodes. FindPath starts at the root and takes one step down for each
 * key/value pair except the last. On success it returns the branch that the last pair belongs to,
 * with that pair's value; on failure an error, a null branch and an empty value. The remaining
 * tests cover roots without values, chain length and a null root.
 */
#include "providers-sdk/v1/inventory/asset_url.h"

#include <gtest/gtest.h>

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

TEST(AssetUrlValue, Validation) {
  const std::string pattern = "^[A-Za-z0-9_ .-]+$";
  // The limit is inclusive: 200 characters pass and 201 fail.
  EXPECT_FALSE(internal::ValidateValue(std::string(200, 'a')));
  // The switch from a to b after 100 characters shows where the message cuts the value off.
  auto too_long = internal::ValidateValue(std::string(100, 'a') + std::string(101, 'b'));
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long.Text(), "asset url branch value is too long: " + std::string(100, 'a') + "...");
  // Length is checked before the characters.
  EXPECT_EQ(internal::ValidateValue(std::string(201, '/')).Text(),
            "asset url branch value is too long: " + std::string(100, '/') + "...");

  // A lone "*" is accepted as the wildcard although the pattern lacks that character; "**" and
  // "a*" are refused below. "a\n" is tested because in some regex engines "$" also matches before
  // a final line break.
  for (const char* ok : {"*", "a b", "1.2-3", "x_y", "A"}) EXPECT_FALSE(internal::ValidateValue(ok)) << ok;
  for (const char* bad : {"a/b", "\xc3\xa4", "**", "a*", "a\tb", "a\n"}) {
    auto err = internal::ValidateValue(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Text(),
              "asset url branch value '" + std::string(bad) + "' must only contain valid characters: " + pattern);
  }
  EXPECT_EQ(internal::ValidateValue("").Text(), "asset url branch value cannot be empty");
}

// technology -> (os | "*") -> family -> version
v1::AssetUrlBranch Tree() {
  v1::AssetUrlBranch root;
  root.set_key("technology");
  auto& os = (*root.mutable_values())["os"];
  os.set_key("family");
  os.set_title("os");
  auto& unix = (*os.mutable_values())["unix"];
  unix.set_key("version");
  (*unix.mutable_values())["1"];  // a value without a child
  (*os.mutable_values())["empty"].set_key("leaf");
  // Has the same key as the "os" child but another title, so a test can tell which of the two a
  // walk went through.
  auto& any = (*root.mutable_values())["*"];
  any.set_key("family");
  any.set_title("any");
  return root;
}

TEST(AssetUrlFindPath, Walks) {
  v1::AssetUrlBranch root = Tree();
  // The last pair has its key and characters checked, but its value need not exist in the tree:
  // "x" is found under "any", which has no values. An unknown value fails once another pair
  // follows, as with "version=2" before "x=y". "version=1" does exist but leads to an empty node,
  // hence its different error.
  struct Case {
    AssetUrlChain chain;
    std::string branch_key, branch_title, value, error;
  } cases[] = {
      {{}, "technology", "", "", ""},
      {{{"technology", "os"}}, "technology", "", "os", ""},
      {{{"technology", "os"}, {"family", "unix"}}, "family", "os", "unix", ""},
      {{{"technology", "os"}, {"family", "unix"}, {"version", "1"}}, "version", "", "1", ""},
      // An exact value wins over the wildcard; others go through it.
      {{{"technology", "aws"}, {"family", "x"}}, "family", "any", "x", ""},
      {{{"technology", "*"}, {"family", "x"}}, "family", "any", "x", ""},
      {{{"Technology", "os"}}, "", "", "", "asset url path key is invalid (expected 'technology', got 'Technology')"},
      {{{"technology", "os"}, {"version", "1"}},
       "",
       "",
       "",
       "asset url path key is invalid (expected 'family', got 'version')"},
      {{{"technology", "o/s"}},
       "",
       "",
       "",
       "asset url branch value 'o/s' must only contain valid characters: ^[A-Za-z0-9_ .-]+$"},
      {{{"technology", "os"}, {"family", "unix"}, {"version", "2"}, {"x", "y"}},
       "",
       "",
       "",
       "cannot find asset url branch for 'version=2'"},
      {{{"technology", "os"}, {"family", "unix"}, {"version", "1"}, {"x", "y"}},
       "",
       "",
       "",
       "ran into premature end for asset url branch 'version=1'"},
      {{{"technology", "os"}, {"family", "empty"}, {"leaf", "a"}, {"x", "y"}},
       "",
       "",
       "",
       "asset url search ended prematurely, no more keys in this chain"},
      {{{"technology", "os"}, {"family", ""}}, "", "", "", "asset url branch value cannot be empty"},
  };
  for (const auto& c : cases) {
    auto found = FindPath(&root, c.chain);
    // The chain may be empty, and back() on an empty vector is undefined, so that case gets a
    // fixed label.
    std::string label = c.chain.empty() ? "<empty>" : c.chain.back().Key + "=" + c.chain.back().Value;
    if (c.error.empty()) {
      ASSERT_FALSE(found.error) << label << ": " << found.error.Text();
      ASSERT_NE(found.branch, nullptr);
      EXPECT_EQ(found.branch->key(), c.branch_key) << label;
      EXPECT_EQ(found.branch->title(), c.branch_title) << label;
      EXPECT_EQ(found.value, c.value) << label;
    } else {
      ASSERT_TRUE(found.error) << label;
      EXPECT_EQ(found.error.Text(), c.error) << label;
      EXPECT_EQ(found.branch, nullptr);
      EXPECT_EQ(found.value, "");
    }
  }
}

TEST(AssetUrlFindPath, RootsWithoutValuesAndChainLimits) {
  v1::AssetUrlBranch bare;
  bare.set_key("k");
  // A single pair needs no step down, so a root without values is enough, and the result is the
  // root itself.
  auto one = FindPath(&bare, {{"k", "v"}});
  ASSERT_FALSE(one.error);
  EXPECT_EQ(one.branch, &bare);
  EXPECT_EQ(one.value, "v");
  EXPECT_EQ(FindPath(&bare, {{"k", "v"}, {"k", "v"}}).error.Text(),
            "asset url search ended prematurely, no more keys in this chain");

  // A self-similar chain: every value leads back to a node with the same key.
  v1::AssetUrlBranch deep;
  v1::AssetUrlBranch* node = &deep;
  // Builds 100 wildcard links below the root. The loop sets the key before stepping down, so the
  // last node still needs its own key afterwards.
  for (int i = 0; i < 100; ++i) {
    node->set_key("k");
    node = &(*node->mutable_values())["*"];
  }
  node->set_key("k");
  // 100 pairs are the longest chain accepted. The 101st also has a wrong key, so getting the
  // length error shows that length is checked before the walk.
  AssetUrlChain chain(100, KV{"k", "v"});
  EXPECT_FALSE(FindPath(&deep, chain).error);
  chain.push_back({"wrong", "v"});
  EXPECT_EQ(FindPath(&deep, chain).error.Text(), "asset url branch path is too long");
  EXPECT_EQ(FindPath(nullptr, {}).error.Text(), "no asset url branch to search");
}

}  // namespace
}  // namespace inventory
