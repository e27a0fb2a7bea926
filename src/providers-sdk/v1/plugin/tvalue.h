// Lazily computed resource fields.
//
// Every field of a provider resource is a TValue: its value, whether it has
// been computed or assigned, whether it is null, and the error of its
// computation. GetOrCompute computes a field on its first read and keeps the
// outcome; the setters fill fields through RawToTValue; ToDataRes is the
// reply for the host, and GetOrComputeReply the reply of a field read again
// and again, encoded once for each value the field takes.
//
// Threads: a field may be read and written by several gRPC calls at once.
// Each read and each store of its state is one step under the field's own
// small lock (never held while a computation runs), and simultaneous first
// reads share one computation: the first caller computes, the others wait
// for its outcome. A computation may assign its own field or other fields
// of the resource (that takes only the short lock), and may read other
// fields through GetOrCompute.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "llx/value.h"
#include "providers-sdk/v1/plugin/messages.h"
#include "types/types.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace plugin {

// A field's state: a set of bits.
using State = uint8_t;
// The field has been computed or assigned.
inline constexpr State StateSet = 1;
// The value is null (always together with StateSet).
inline constexpr State StateNull = 2;

// The runtime's not-ready error (text "NotReady"): a computation reports
// with it that its data is not available yet, and the field stays unset.
// Every instance of the error counts as the same error.
const multierr::Error& NotReady();
// True when `err` itself is the not-ready error; an error that merely wraps
// it does not count.
bool IsNotReady(const multierr::Error& err);

// How the native values of the value model map to a field's value type.
// Provided for text (std::string: text values only) and for values of any
// kind (llx::Value: every value that is not none).
template <class T>
struct TValueTraits;

template <>
struct TValueTraits<std::string> {
  static std::optional<std::string> FromValue(const llx::Value& v) {
    if (const std::string* s = v.if_text()) return *s;
    return std::nullopt;
  }
  static llx::Value ToValue(const std::string& s) { return llx::Value::Text(s); }
};

template <>
struct TValueTraits<llx::Value> {
  static std::optional<llx::Value> FromValue(const llx::Value& v) { return v; }
  static llx::Value ToValue(const llx::Value& v) { return v; }
};

namespace tvalue_detail {
// The reply for a field in a given state (see TValue::ToDataRes).
DataRes ToDataRes(const llx::Value& data, State state, const multierr::Error& error, const types::Type& type);
}  // namespace tvalue_detail

template <class T>
class TValue;

template <class T, class F>
TValue<T> GetOrCompute(TValue<T>* field, F&& compute);

template <class T, class F>
DataRes GetOrComputeReply(TValue<T>* field, const types::Type& type, F&& compute);

// One field value. Copying a TValue copies its state as one step (a
// snapshot); assigning to one stores the whole state as one step.
template <class T>
class TValue {
 public:
  TValue() = default;
  TValue(T data, plugin::State state, multierr::Error error)
      : data_(std::move(data)), state_(state), error_(std::move(error)) {}

  TValue(const TValue& other) {
    syncx::MutexLock l(other.mu_);
    data_ = other.data_;
    state_ = other.state_;
    error_ = other.error_;
  }

  TValue& operator=(const TValue& other) {
    if (this == &other) return *this;
    auto [data, state, error] = other.Snapshot();
    Store(std::move(data), state, std::move(error));
    return *this;
  }

  // The value; meaningful when set and not null.
  T Data() const {
    syncx::MutexLock l(mu_);
    return data_;
  }
  plugin::State State() const {
    syncx::MutexLock l(mu_);
    return state_;
  }
  multierr::Error Error() const {
    syncx::MutexLock l(mu_);
    return error_;
  }

  bool IsSet() const { return (State() & StateSet) != 0; }
  bool IsNull() const { return (State() & StateNull) != 0; }

  // Stores a whole state as one step.
  void Store(T data, plugin::State state, multierr::Error error) {
    T old_data;
    multierr::Error old_error;
    std::shared_ptr<const DataRes> old_reply;
    syncx::MutexLock l(mu_);
    old_data = std::exchange(data_, std::move(data));
    old_error = std::exchange(error_, std::move(error));
    state_ = state;
    old_reply = Changed();
  }

  // The reply for the field, declared with the type `type`: nothing when
  // not set; the error text and a value-less primitive of `type` when null
  // with an error; the null primitive when null without one; otherwise the
  // value as a Result under `type`.
  DataRes ToDataRes(const types::Type& type) const {
    auto [data, state, error] = Snapshot();
    return Reply(data, state, error, type);
  }

 private:
  template <class U, class F>
  friend TValue<U> GetOrCompute(TValue<U>* field, F&& compute);
  template <class U, class F>
  friend DataRes GetOrComputeReply(TValue<U>* field, const types::Type& type, F&& compute);

  // The value, the state and the error as one step.
  std::tuple<T, plugin::State, multierr::Error> Snapshot() const {
    syncx::MutexLock l(mu_);
    return {data_, state_, error_};
  }

  // The reply for a field's state (see ToDataRes).
  static DataRes Reply(const T& data, plugin::State state, const multierr::Error& error, const types::Type& type) {
    llx::Value v;
    if ((state & StateSet) && !(state & StateNull)) v = TValueTraits<T>::ToValue(data);
    return tvalue_detail::ToDataRes(v, state, error, type);
  }

  // Under mu_, after the state changed: the reply made before no longer
  // holds. Returns it, to be released after the lock.
  std::shared_ptr<const DataRes> Changed() REQUIRES(mu_) {
    ++version_;
    return std::exchange(reply_, nullptr);
  }

  // A computation in progress; callers that arrive meanwhile wait for it.
  // Its members are guarded by the field's lock, which the analysis cannot
  // name from here.
  struct Flight {
    std::condition_variable cv;
    bool done = false;
    std::thread::id owner;
    std::optional<TValue> outcome;
  };

  mutable syncx::Mutex mu_;
  T data_ GUARDED_BY(mu_) = T{};
  plugin::State state_ GUARDED_BY(mu_) = 0;
  multierr::Error error_ GUARDED_BY(mu_);
  std::shared_ptr<Flight> flight_ GUARDED_BY(mu_);
  // The state's count of changes, and the reply last made of the state (for
  // the type in reply_type_); a copy of the field starts without them.
  uint64_t version_ GUARDED_BY(mu_) = 0;
  std::shared_ptr<const DataRes> reply_ GUARDED_BY(mu_);
  std::string reply_type_ GUARDED_BY(mu_);
};

// The field: computed by `compute` on the first read, kept afterwards.
// `compute` takes nothing and returns std::pair<T, multierr::Error>.
//
// A set field is returned as it is. Otherwise `compute` runs: the not-ready
// error returns a fresh unset TValue carrying it and leaves the field
// unchanged (the next read computes again); any other error is stored as
// set and null with that error; a value is stored as set unless the field
// was assigned during the computation, in which case the assigned state
// wins. Callers that arrive while a computation runs get its outcome.
template <class T, class F>
TValue<T> GetOrCompute(TValue<T>* field, F&& compute) {
  using Flight = typename TValue<T>::Flight;
  std::shared_ptr<Flight> flight;
  {
    syncx::UniqueLock l(field->mu_);
    if (field->state_ & StateSet) return TValue<T>(field->data_, field->state_, field->error_);
    if (field->flight_ && field->flight_->owner != std::this_thread::get_id()) {
      std::shared_ptr<Flight> running = field->flight_;
      running->cv.wait(l, [&] { return running->done; });
      return *running->outcome;
    }
    if (!field->flight_) {
      flight = std::make_shared<Flight>();
      flight->owner = std::this_thread::get_id();
      field->flight_ = flight;
    }
    // Else this thread is already computing the field further up its own
    // stack: compute again rather than wait for itself.
  }

  // Waiters are released whatever happens, a throwing computation included.
  struct Finish {
    TValue<T>* field;
    std::shared_ptr<Flight> flight;
    std::optional<TValue<T>> outcome;
    ~Finish() {
      if (!flight) return;
      syncx::MutexLock l(field->mu_);
      if (!outcome) outcome.emplace(field->data_, field->state_, field->error_);
      flight->outcome = std::move(outcome);
      flight->done = true;
      if (field->flight_ == flight) field->flight_.reset();
      flight->cv.notify_all();
    }
  } finish{field, flight, std::nullopt};

  std::pair<T, multierr::Error> computed = std::forward<F>(compute)();
  TValue<T> result;
  if (IsNotReady(computed.second)) {
    result = TValue<T>(std::move(computed.first), 0, std::move(computed.second));
  } else {
    std::shared_ptr<const DataRes> old_reply;
    syncx::MutexLock l(field->mu_);
    if (computed.second) {
      field->data_ = std::move(computed.first);
      field->state_ = StateSet | StateNull;
      field->error_ = std::move(computed.second);
      old_reply = field->Changed();
    } else if (!(field->state_ & StateSet)) {
      field->data_ = std::move(computed.first);
      field->state_ = StateSet;
      field->error_ = {};
      old_reply = field->Changed();
    }
    result = TValue<T>(field->data_, field->state_, field->error_);
  }
  finish.outcome.emplace(result);
  return result;
}

// GetOrCompute's outcome as the reply ToDataRes(type) makes of it. The reply
// of a set field is kept with the field, so that reading it again copies the
// reply instead of encoding the value anew; any store of the field drops it.
// A field not set yet (its computation not ready) is encoded each time.
template <class T, class F>
DataRes GetOrComputeReply(TValue<T>* field, const types::Type& type, F&& compute) {
  std::shared_ptr<const DataRes> kept;
  {
    syncx::MutexLock l(field->mu_);
    if (field->reply_ && field->reply_type_ == type.bytes()) kept = field->reply_;
  }
  if (kept) return *kept;
  TValue<T> outcome = GetOrCompute(field, std::forward<F>(compute));
  if (!outcome.IsSet()) return outcome.ToDataRes(type);
  // The field as it stands now, which a store since may have changed.
  T data;
  State state = 0;
  multierr::Error error;
  uint64_t version = 0;
  {
    syncx::MutexLock l(field->mu_);
    data = field->data_;
    state = field->state_;
    error = field->error_;
    version = field->version_;
  }
  if (!(state & StateSet)) return TValue<T>::Reply(data, state, error, type);
  auto reply = std::make_shared<const DataRes>(TValue<T>::Reply(data, state, error, type));
  std::shared_ptr<const DataRes> old_reply;
  {
    syncx::MutexLock l(field->mu_);
    // A store while the reply was made leaves it to the next read.
    if (field->version_ == version) {
      old_reply = std::exchange(field->reply_, reply);
      field->reply_type_ = type.bytes();
    }
  }
  return *reply;
}

// The field state of an assigned value `value` with its error `err`, and
// whether the field accepts it: none gives set and null with `err`; a value
// of the field's type gives it as set with `err`; any other value gives an
// unset field and false.
template <class T>
std::pair<TValue<T>, bool> RawToTValue(const llx::Value& value, multierr::Error err) {
  if (value.is_none()) return {TValue<T>(T{}, StateSet | StateNull, std::move(err)), true};
  std::optional<T> v = TValueTraits<T>::FromValue(value);
  if (!v) return {TValue<T>(), false};
  return {TValue<T>(std::move(*v), StateSet, std::move(err)), true};
}

}  // namespace plugin
