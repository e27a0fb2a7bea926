/*
 * Tests a vault that keeps its secrets in memory under their keys. Set stores the caller's shared
 * pointer and Get hands the same object back, so the two sides see each other's changes. The tests
 * also cover missing and null arguments, separation between vaults, and use from several threads
 * at once.
 */
#include "providers-sdk/v1/vault/inmemory/inmemory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vault::inmemory {

namespace v1 = ::vindlux::providers::v1;

namespace {

std::shared_ptr<v1::Secret> MakeSecret(const std::string& key, const std::string& data) {
  auto s = std::make_shared<v1::Secret>();
  s->set_key(key);
  s->set_data(data);
  // An encoding other than the default makes it visible if the vault were to put in one of its
  // own.
  s->set_encoding(v1::encoding_proto);
  return s;
}

v1::SecretID Id(const std::string& key) {
  v1::SecretID id;
  id.set_key(key);
  return id;
}

TEST(InMemoryVault, AboutName) {
  auto v = New();
  auto info = v->About({}, {});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->name(), "In-Memory Vault");
}

TEST(InMemoryVault, GetReturnsTheStoredRecordItself) {
  auto v = New();
  vindlux::Context ctx;
  auto secret = MakeSecret("db", "one");
  auto id = v->Set(ctx, secret);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->key(), "db");

  // Get takes a pointer, so the id needs a named variable; the address of a temporary cannot be
  // taken.
  auto id_db = Id("db");
  auto got = v->Get(ctx, &id_db);
  ASSERT_TRUE(got.ok());
  // Compares addresses, not contents: a copy with equal fields would fail here.
  EXPECT_EQ(got->get(), secret.get());
  EXPECT_EQ((*got)->encoding(), v1::encoding_proto);  // the secret's own

  // Shared with the caller: changes show in later reads.
  secret->set_data("changed");
  EXPECT_EQ((*v->Get(ctx, &id_db))->data(), "changed");

  // A second Set under the same key replaces the record.
  auto replacement = MakeSecret("db", "two");
  ASSERT_TRUE(v->Set(ctx, replacement).ok());
  EXPECT_EQ(v->Get(ctx, &id_db)->get(), replacement.get());
}

TEST(InMemoryVault, MissingAndNull) {
  auto v = New();
  vindlux::Context ctx;
  auto id = Id("never");
  auto got = v->Get(ctx, &id);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrNotFound()));

  // A null id is a caller's mistake with its own message, distinct from a key that is merely
  // absent.
  EXPECT_EQ(v->Get(ctx, nullptr).error().Text(), "secret id is empty");
  EXPECT_EQ(v->Set(ctx, nullptr).error().Text(), "secret is empty");

  // The empty key is a key like any other.
  ASSERT_TRUE(v->Set(ctx, MakeSecret("", "e")).ok());
  auto empty = Id("");
  EXPECT_TRUE(v->Get(ctx, &empty).ok());
}

TEST(InMemoryVault, VaultsDoNotShare) {
  auto a = New();
  auto b = New();
  ASSERT_TRUE(a->Set({}, MakeSecret("k", "a")).ok());
  auto id = Id("k");
  // Both vaults exist at once, so a map shared between instances would show up here.
  EXPECT_TRUE(b->Get({}, &id).error().Is(ErrNotFound()));
}

// Each thread writes 200 keys of its own and keeps replacing one shared key. Own keys must read
// back exactly, while for "shared" only presence is checked, since another thread may have written
// last.
TEST(InMemoryVault, ConcurrentSetAndGet) {
  auto v = New();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&v, t] {
      vindlux::Context ctx;
      for (int i = 0; i < kPerThread; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(v->Set(ctx, MakeSecret(key, key)).ok());
        ASSERT_TRUE(v->Set(ctx, MakeSecret("shared", key)).ok());
        auto id = Id(key);
        auto got = v->Get(ctx, &id);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ((*got)->data(), key);
        auto shared = Id("shared");
        EXPECT_TRUE(v->Get(ctx, &shared).ok());
      }
    });
  }
  for (auto& th : threads) th.join();

  // After the join, all 8 times 200 own keys must still be there, so no insertion was lost to a
  // concurrent one.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      auto id = Id("t" + std::to_string(t) + "-" + std::to_string(i));
      EXPECT_TRUE(v->Get({}, &id).ok());
    }
  }
}

}  // namespace
}  // namespace vault::inmemory
