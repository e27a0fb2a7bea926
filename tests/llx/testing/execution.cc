/*
 * Runs the first block of compiled code for a test and collects the values it reports. Execution
 * fills in an executor context and passes the sink's callback to the entry block's executor;
 * reports then reach ResultSink::Add, which stores them by code id. One mutex guards the stored
 * points and the log, and a condition variable wakes threads in WaitFor.
 */
#include "llx/testing/execution.h"

#include <utility>

#include "llx/code.h"
#include "llx/testing/fake_executor.h"
#include "utils/multierr/errors.h"

namespace llx::testing {

exec::ResultCallback ResultSink::Callback() {
  // Captures the sink by address, so it must outlive all copies of the callback.
  return [this](const RawResult& r) { Add(r); };
}

void ResultSink::Add(const RawResult& r) {
  {
    std::lock_guard<std::mutex> l(mu_);
    Point& p = points_[r.CodeID];
    p.latest = r.Data;
    ++p.count;
    if (log_on_) log_.push_back(r);
  }
  // Called after the lock is released, so a woken thread need not wait for it. All waiters are
  // woken because they may be waiting for different code ids.
  changed_.notify_all();
}

RawDataPtr ResultSink::Latest(const std::string& code_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = points_.find(code_id);
  return it == points_.end() ? nullptr : it->second.latest;
}

std::string ResultSink::Text(const std::string& code_id) const {
  // Latest takes and releases the lock itself; std::mutex is not recursive, so Text must not hold
  // it here.
  RawDataPtr d = Latest(code_id);
  if (!d) return "none";
  return Describe(builtins::Outcome{d, 0, {}});
}

size_t ResultSink::Count(const std::string& code_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = points_.find(code_id);
  return it == points_.end() ? 0 : it->second.count;
}

std::vector<RawResult> ResultSink::Log() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

std::vector<RawResult> ResultSink::Latests() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<RawResult> out;
  out.reserve(points_.size());
  for (const auto& [code_id, p] : points_) out.push_back(RawResult{p.latest, code_id, 0});
  return out;
}

bool ResultSink::WaitFor(const std::string& code_id, size_t reports, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(mu_);
  // The condition is tested before the first wait, so reports that came earlier count and return
  // at once. A report for another id merely causes a new test.
  return changed_.wait_for(l, timeout, [&] {
    auto it = points_.find(code_id);
    return it != points_.end() && it->second.count >= reports;
  });
}

Execution::Execution(std::shared_ptr<const vindlux::llx::CodeV2> code, std::shared_ptr<builtins::Runtime> runtime,
                     ResultSink& sink)
    : ctx(std::make_shared<exec::YxlExecutorV2>()), callback_(sink.Callback()) {
  ctx->id = "test-execution";
  ctx->code = std::move(code);
  ctx->runtime = std::move(runtime);
}

multierr::Error Execution::Run() {
  auto e = ctx->_newBlockExecutor(MakeRef(1, 0), callback_, nullptr);
  if (!e.ok()) return e.error();
  entry = e.value();
  // Registration comes before the run and is refused once the context is unregistered; entry is
  // then set but has not run.
  if (!ctx->addBlockExecutor(entry)) return multierr::New("the execution is unregistered");
  entry->run();
  // An empty error means that the run was started; what it yields arrives through the sink.
  return {};
}

multierr::Error Execution::NoRun(const multierr::Error& why) {
  auto e = ctx->_newBlockExecutor(MakeRef(1, 0), callback_, nullptr);
  if (!e.ok()) return e.error();
  entry = e.value();
  for (const auto& [ref, checksum] : entry->callbackPoints()) {
    // Carries no type and no value, just the reason, under the checksum a real result would use.
    callback_(RawResult{NewRawData(types::Type(), {}, why), *checksum, 0});
  }
  return {};
}

multierr::Error Execution::Unregister() {
  multierr::Errors errs;
  // Errors are gathered so that one failed release does not keep the remaining executors from
  // being released.
  for (const exec::BlockExecutorPtr& e : ctx->MarkUnregistered()) errs.Add(e->Fields().unregister());
  return errs.ToError();
}

}  // namespace llx::testing
