/*
 * Plays the host runtime for executor tests: creates, clones and watches resources as scripted and
 * records the calls. WatchAndUpdate sends some updates on the caller's thread and hands the rest
 * to a thread, to the held list, or to a pool that Drain threads empty in random order. One mutex
 * guards scripts, logs and queues, and it is released before an update function runs, since that
 * may call the runtime again. Unregistering a watcher stops its remaining threaded updates.
 */
#include "llx/testing/fake_runtime.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace llx::testing {

Creation Created(std::string name, std::string id) {
  return Creation{std::make_shared<MockResource>(std::move(name), std::move(id)), {}};
}
Creation CreationFails(multierr::Error error) { return Creation{nullptr, std::move(error)}; }

FakeRuntime::FakeRuntime() : schema_(std::make_shared<resources::Schema>()) {}

// Waits for the sending threads while the members they use still exist. Held watches that were not
// released are dropped without being sent.
FakeRuntime::~FakeRuntime() { Join(); }

void FakeRuntime::AddResource(const std::string& name, const std::map<std::string, types::Type>& fields) {
  auto info = std::make_shared<resources::ResourceInfo>();
  info->Id = name;
  info->Name = name;
  // The field map is optional and has to exist before the loop writes through it, even for a
  // resource without fields.
  info->Fields.emplace();
  for (const auto& [field, type] : fields) {
    auto f = std::make_shared<resources::Field>();
    f->Name = field;
    f->Type = type.bytes();
    (*info->Fields)[field] = std::move(f);
  }
  schema_->Resources[name] = std::move(info);
}

void FakeRuntime::OnCreate(const std::string& name, std::vector<Creation> answers) {
  std::lock_guard<std::mutex> l(mu_);
  creations_[name] = std::move(answers);
}

void FakeRuntime::OnCreateFromArgs(const std::string& name, size_t most) {
  std::lock_guard<std::mutex> l(mu_);
  from_args_[name] = most;
}

void FakeRuntime::OnWatch(const std::string& field, Watch watch) {
  std::lock_guard<std::mutex> l(mu_);
  watches_[field] = std::move(watch);
}

std::vector<FakeRuntime::CreateCall> FakeRuntime::Creates() const {
  std::lock_guard<std::mutex> l(mu_);
  return creates_;
}
std::vector<FakeRuntime::WatchCall> FakeRuntime::Watches() const {
  std::lock_guard<std::mutex> l(mu_);
  return watched_;
}
std::vector<FakeRuntime::CloneCall> FakeRuntime::Clones() const {
  std::lock_guard<std::mutex> l(mu_);
  return clones_;
}
std::vector<std::string> FakeRuntime::Unregistered() const {
  std::lock_guard<std::mutex> l(mu_);
  return unregistered_;
}

void FakeRuntime::Join() { threads_.Join(); }

multierr::Result<ResourcePtr> FakeRuntime::CloneResource(const ResourcePtr& resource, const std::string& id,
                                                         const std::vector<std::string>& fields,
                                                         const builtins::ArgMap& args) {
  // A null resource is recorded, and cloned, under an empty name.
  std::string name = resource ? resource->YxlName() : std::string();
  {
    std::lock_guard<std::mutex> l(mu_);
    clones_.push_back(CloneCall{name, id, fields, args});
  }
  if (clone_error_) return clone_error_;
  return ResourcePtr(std::make_shared<MockResource>(name, id));
}

multierr::Result<ResourcePtr> FakeRuntime::CreateResource(const std::string& name, const builtins::ArgMap* args) {
  std::lock_guard<std::mutex> l(mu_);
  creates_.push_back(CreateCall{name, args ? std::optional<builtins::ArgMap>(*args) : std::nullopt});
  // Creation from arguments takes precedence over a list given to OnCreate for the same name.
  if (auto most = from_args_.find(name); most != from_args_.end()) {
    std::string id;
    if (args) {
      // The id spells out each argument as key, "=", type, value and ";". Null and empty arguments
      // both give the empty id and so share one resource.
      for (const auto& [key, value] : *args) id += key + "=" + value.type() + value.value() + ";";
    }
    std::map<std::string, ResourcePtr>& made = made_[name];
    auto it = made.find(id);
    // Looked up before the limit is checked: with a limit of 2, a third set of arguments fails,
    // but the first two keep returning their resources.
    if (it != made.end()) return it->second;
    if (made.size() >= most->second) return multierr::New("no more resources: " + name);
    ResourcePtr r = std::make_shared<MockResource>(name, id);
    made.emplace(std::move(id), r);
    return r;
  }
  auto it = creations_.find(name);
  // An empty answer list counts as no script, which also keeps `size() - 1` below from wrapping
  // around.
  if (it == creations_.end() || it->second.empty()) return multierr::New("no such resource: " + name);
  size_t n = creation_calls_[name]++;
  // The last answer repeats: with two answers, calls 0, 1, 2 and 3 get answers 0, 1, 1 and 1.
  const Creation& c = it->second[std::min(n, it->second.size() - 1)];
  if (c.error) return c.error;
  return c.resource;
}

multierr::Error FakeRuntime::Unregister(const std::string& watcher_id) {
  std::lock_guard<std::mutex> l(mu_);
  unregistered_.push_back(watcher_id);
  // Ids are not taken out again, so a watcher id that is reused after this gets no threaded
  // updates.
  stopped_.insert(watcher_id);
  return {};
}

bool FakeRuntime::Active(const std::string& watcher_id) const {
  std::lock_guard<std::mutex> l(mu_);
  // There is no list of registered watchers: an id counts as active until it is unregistered.
  return stopped_.count(watcher_id) == 0;
}

multierr::Error FakeRuntime::WatchAndUpdate(const ResourcePtr& resource, const std::string& field,
                                            const std::string& watcher_id, UpdateFunction update) {
  Watch watch;
  {
    std::lock_guard<std::mutex> l(mu_);
    watched_.push_back(WatchCall{resource ? resource->YxlName() : std::string(), field, watcher_id});
    auto it = watches_.find(field);
    if (it == watches_.end()) return {};
    // Works on a copy from here on, so `of` and the updates run without the lock and the script
    // stays whole for the next watch of the field.
    watch = it->second;
  }
  // Replaces all updates, including those meant to come at once; the watch has already been
  // recorded.
  if (watch.returned) return watch.returned;
  if (watch.of && resource) watch.updates = watch.of(*resource);
  if (watch.when == Watch::When::Sync) watch.at_once = watch.updates.size();
  // Clamped to the updates there are. Three updates with `at_once` 1 and Later send the first one
  // here and leave two for a thread.
  const size_t at_once = std::min(watch.at_once, watch.updates.size());
  for (size_t i = 0; i < at_once; ++i) update(watch.updates[i].value, watch.updates[i].error);
  watch.updates.erase(watch.updates.begin(), watch.updates.begin() + static_cast<std::ptrdiff_t>(at_once));
  if (watch.updates.empty()) return {};
  auto send = [this, watch, watcher_id, update = std::move(update)] {
    for (const Update& u : watch.updates) {
      if (watch.gap.count() > 0) std::this_thread::sleep_for(watch.gap);
      // Checked after the pause and before each update, so unregistering during the gap stops the
      // next one.
      if (!Active(watcher_id)) return;
      update(u.value, u.error);
    }
  };
  if (watch.when == Watch::When::Held) {
    std::lock_guard<std::mutex> l(mu_);
    // After ReleaseShuffled a new Held watch goes straight to the pool, and the notification wakes
    // a Drain thread that is waiting for work.
    if (shuffled_) {
      pool_.push_back(std::move(send));
      drained_.notify_all();
    } else {
      held_.push_back(std::move(send));
    }
    return {};
  }
  threads_.Start(std::thread(std::move(send)));
  return {};
}

void FakeRuntime::Release() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Takes the watches held so far; one that is added later waits for another call.
    held.swap(held_);
  }
  for (auto& send : held) threads_.Start(std::thread(std::move(send)));
}

void FakeRuntime::ReleaseShuffled(size_t threads, uint64_t seed) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set under the same lock that moves the held watches, so a watch arriving meanwhile is either
    // moved here or put in the pool directly, and none is left behind.
    shuffled_ = true;
    random_.seed(seed);
    pool_.insert(pool_.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
  }
  // Zero threads are raised to one, or the pool would not be emptied.
  for (size_t t = 0; t < std::max<size_t>(threads, 1); ++t) threads_.Start(std::thread([this] { Drain(); }));
}

void FakeRuntime::Drain() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (!pool_.empty()) {
      // Any of them next: a delivery may watch another field, which joins
      // the pool.
      const size_t i = std::uniform_int_distribution<size_t>(0, pool_.size() - 1)(random_);
      // Swapping with the last entry makes removal cheap; the order this disturbs does not matter,
      // as the next pick is random anyway.
      std::swap(pool_[i], pool_.back());
      std::function<void()> send = std::move(pool_.back());
      pool_.pop_back();
      // Counted before the lock is released. Otherwise another thread could see an empty pool with
      // nobody busy and end, although this delivery may still add a watch.
      ++busy_;
      // The delivery locks the mutex itself to check its watcher, so holding it here would
      // deadlock.
      l.unlock();
      send();
      l.lock();
      --busy_;
      drained_.notify_all();
      continue;
    }
    // An empty pool alone is not the end: a running delivery may refill it. Only when none is
    // running does the thread leave, after waking the others so that they see the same and end
    // too.
    if (busy_ == 0) {
      drained_.notify_all();
      return;
    }
    drained_.wait(l);
  }
}

}  // namespace llx::testing
