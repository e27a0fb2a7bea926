// The pan-os program as a host sees it, each figure next to a floor
// measured in the same run, samples of the two taken in turn so that the
// machine's drift hits both alike:
//
//   getdata/purl       round trip of GetData(asset.purl), a field already
//                      computed, through the provider's Unix socket
//                      floor: a bare unary echo (panos_bench_echo, built as
//                      pan-os is) on the same kind of socket, same client
//                      and channel settings; beside it (go_ns, ratio_go)
//                      the Go plugin's echo, called the same way
//   start/handshake    start of the program to its handshake line
//                      floor: the same for panos_bench_echo
//   memory/handshake   VmRSS after the handshake, the host connected (broker
//                      and stdio streams open)
//                      floor: panos_bench_echo connected and called
//   memory/connect     VmRSS after a Connect to the simulated device and a
//                      read of panos.systemInfo and asset.purl
//                      floor: as for memory/handshake
//   start/handshake-go, start/health-go, memory/handshake-go, session/whole-go
//                      start to handshake line, start to the first answered
//                      health check (grpc.health.v1 Check of "plugin"),
//                      VmRSS and RssAnon after the handshake, host connected,
//                      and a whole session: start, handshake, broker and
//                      stdio streams, a health check, the host's kill
//                      sequence (controller Shutdown) until the process is
//                      reaped
//                      floor: the same for the peer a user compares us with,
//                      go-plugin's minimal Go plugin (panos_bench_goplugin)
//   connect/panos-sim  duration of a Connect to the simulated device, with
//                      its TLS connections and requests counted
//                      floor: the same four requests through one fresh
//                      httpx::Client in this process
//
// The simulated device (testutil::PanosDevice) runs in this process; the
// provider trusts its certificate through SSL_CERT_FILE. Every benchmark
// reports its median as the counter value_*, the floor's as floor_* and
// their ratio as ratio; scripts/bench_table.py turns the JSON output into
// the table.
//
//   panos_process_bench [--panos=PATH] [--echo=PATH] [--go=PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>

#include "grpc/health/v1/health.pb.h"
#include "host.h"
#include "plugin.pb.h"
#include "testutil/panos_device.h"
#include "utils/httpx/client.h"
#include "utils/httpx/url.h"

#ifndef VX_BENCH_PANOS
#define VX_BENCH_PANOS "pan-os"
#endif
#ifndef VX_BENCH_ECHO
#define VX_BENCH_ECHO "panos_bench_echo"
#endif
#ifndef VX_BENCH_GO
#define VX_BENCH_GO "panos_bench_goplugin"
#endif

namespace {

namespace v1 = ::vindlux::providers::v1;
using Clock = std::chrono::steady_clock;
using panos_bench::PluginHost;

constexpr char kUser[] = "admin";
constexpr char kGetData[] = "/vindlux.providers.v1.ProviderPlugin/GetData";
constexpr char kConnect[] = "/vindlux.providers.v1.ProviderPlugin/Connect";
constexpr char kDisconnect[] = "/vindlux.providers.v1.ProviderPlugin/Disconnect";
constexpr char kEcho[] = "/bench.Echo/Echo";
constexpr char kHealthCheck[] = "/grpc.health.v1.Health/Check";

struct Setup {
  std::string panos = VX_BENCH_PANOS;
  std::string echo = VX_BENCH_ECHO;
  std::string go = VX_BENCH_GO;
  std::string work;
  std::string sockets;
  std::string ca_file;
  std::string panos_log;
  std::string password;
  std::unique_ptr<testutil::PanosDevice> device;
};

Setup& S() {
  static Setup s;
  return s;
}

std::string RandomPassword() {
  std::random_device rd;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 24; ++i) out.push_back(kDigits[rd() % 16]);
  return out;
}

// The work folder and the device, once.
multierr::Error Prepare() {
  Setup& s = S();
  if (s.device) return {};
  std::string tmpl = (std::filesystem::temp_directory_path() / "panos-bench-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return multierr::New("could not create a work folder");
  s.work = buf.data();
  s.sockets = s.work + "/sockets";
  std::filesystem::create_directories(s.sockets);
  s.panos_log = s.work + "/pan-os.log";
  s.password = RandomPassword();
  testutil::PanosDevice::Options o;
  o.user = kUser;
  o.password = s.password;
  s.device = std::make_unique<testutil::PanosDevice>(o);
  if (!s.device->ok()) return multierr::Wrap(s.device->error(), "simulated device");
  s.ca_file = s.work + "/ca.pem";
  std::ofstream(s.ca_file) << s.device->cert().cert_pem;
  return {};
}

void TearDown() {
  Setup& s = S();
  if (s.device) s.device->Stop();
  if (!s.panos_log.empty()) {
    std::ifstream in(s.panos_log);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!log.empty()) std::cerr << "pan-os standard error:\n" << log;
  }
  if (!s.work.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s.work, ec);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Nanos(Clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

void Report(benchmark::State& state, const char* unit, double value, double floor) {
  state.counters[std::string("value_") + unit] = value;
  state.counters[std::string("floor_") + unit] = floor;
  state.counters["ratio"] = floor > 0 ? value / floor : 0;
}

// One unary method on one channel, called as a generated stub calls it.
class Method {
 public:
  Method(std::shared_ptr<grpc::Channel> channel, const char* path)
      : channel_(std::move(channel)), method_(path, grpc::internal::RpcMethod::NORMAL_RPC, channel_) {}

  template <class Req, class Res>
  grpc::Status Call(const Req& req, Res* res, std::chrono::seconds timeout = std::chrono::seconds(0)) const {
    grpc::ClientContext ctx;
    if (timeout.count() > 0) ctx.set_deadline(std::chrono::system_clock::now() + timeout);
    return grpc::internal::BlockingUnaryCall<Req, Res>(channel_.get(), method_, &ctx, req, res);
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  grpc::internal::RpcMethod method_;
};

multierr::Result<std::unique_ptr<PluginHost>> StartPanos() {
  const Setup& s = S();
  return PluginHost::Start(s.panos, {}, {{"SSL_CERT_FILE", s.ca_file}}, s.panos_log, s.sockets);
}

multierr::Result<std::unique_ptr<PluginHost>> StartEcho() {
  const Setup& s = S();
  return PluginHost::Start(s.echo, {}, {}, "", s.sockets);
}

multierr::Result<std::unique_ptr<PluginHost>> StartGo() {
  const Setup& s = S();
  return PluginHost::Start(s.go, {}, {}, "", s.sockets);
}

v1::ConnectReq ConnectRequest(uint32_t conn_id, uint32_t callback) {
  v1::ConnectReq req;
  v1::Config* conf = req.mutable_asset()->add_connections();
  conf->set_id(conn_id);
  conf->set_type("pan-os");
  conf->set_host(S().device->Host());
  v1::Credential* cred = conf->add_credentials();
  cred->set_type(v1::CredentialType::password);
  cred->set_user(kUser);
  cred->set_secret(S().password);
  req.set_callback_server(callback);
  return req;
}

v1::DataReq DataRequest(uint32_t conn, const char* resource, const char* id = "", const char* field = "") {
  v1::DataReq req;
  req.set_connection(conn);
  req.set_resource(resource);
  req.set_resource_id(id);
  req.set_field(field);
  return req;
}

multierr::Error Check(const grpc::Status& st, const char* what) {
  if (st.ok()) return {};
  return multierr::New(std::string(what) + ": " + st.error_message());
}

// Connect on a connected host, under a fresh callback id.
multierr::Error ConnectDevice(PluginHost& host, uint32_t conn_id) {
  auto cb = host.ServeCallback();
  if (!cb.ok()) return cb.error();
  v1::ConnectRes res;
  if (auto err =
          Check(Method(host.channel(), kConnect).Call(ConnectRequest(conn_id, *cb), &res, std::chrono::seconds(30)),
                "Connect")) {
    return err;
  }
  if (!res.asset().has_platform()) return multierr::New("Connect: the asset came back without a platform");
  return {};
}

// Creates the resource and reads one field, which must have a value.
multierr::Result<v1::DataRes> ReadField(PluginHost& host, uint32_t conn, const char* resource, const char* id,
                                        const char* field) {
  Method get(host.channel(), kGetData);
  v1::DataRes created;
  if (auto err = Check(get.Call(DataRequest(conn, resource), &created, std::chrono::seconds(30)), "GetData")) {
    return err;
  }
  v1::DataRes res;
  if (auto err = Check(get.Call(DataRequest(conn, resource, id, field), &res, std::chrono::seconds(30)), "GetData")) {
    return err;
  }
  if (!res.error().empty()) return multierr::New(std::string(resource) + "." + field + ": " + res.error());
  if (!res.has_data() || res.data().value().empty()) {
    return multierr::New(std::string(resource) + "." + field + " has no value");
  }
  return res;
}

// A started pan-os, host connected, connection 1 to the device made and both
// fields read once.
multierr::Result<std::unique_ptr<PluginHost>> StartConnected() {
  auto host = StartPanos();
  if (!host.ok()) return host.error();
  if (auto err = (*host)->Connect()) return err;
  if (auto err = ConnectDevice(**host, 1)) return err;
  auto info = ReadField(**host, 1, "panos", "pan-os", "systemInfo");
  if (!info.ok()) return info.error();
  auto purl = ReadField(**host, 1, "asset", "", "purl");
  if (!purl.ok()) return purl.error();
  if (purl->data().type() != "\x07" || !purl->data().value().starts_with("pkg:")) {
    return multierr::New("asset.purl is not a package URL: " + purl->data().value());
  }
  return host;
}

// The echo server, started and called a few times.
multierr::Result<std::unique_ptr<PluginHost>> StartCalledEcho(std::shared_ptr<grpc::Channel>* channel) {
  auto echo = StartEcho();
  if (!echo.ok()) return echo.error();
  *channel = panos_bench::DialSocket((*echo)->socket_path());
  if (!(*channel)->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    return multierr::New("could not connect to the echo server");
  }
  Method call(*channel, kEcho);
  v1::DataReq req = DataRequest(1, "asset", "", "purl");
  for (int i = 0; i < 100; ++i) {
    v1::DataReq back;
    if (auto err = Check(call.Call(req, &back), "echo")) return err;
  }
  return echo;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- getdata/purl ---------------------------------------------------------------

constexpr int kBlock = 32;

void BM_GetDataPurl(benchmark::State& state) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  auto host = StartConnected();
  if (!host.ok()) return state.SkipWithError(host.error().Text().c_str());
  std::shared_ptr<grpc::Channel> echo_channel;
  auto echo = StartEcho();
  if (!echo.ok()) return state.SkipWithError(echo.error().Text().c_str());
  echo_channel = panos_bench::DialSocket((*echo)->socket_path());
  if (!echo_channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    return state.SkipWithError("could not connect to the echo server");
  }

  auto go = StartGo();
  if (!go.ok()) return state.SkipWithError(go.error().Text().c_str());
  std::shared_ptr<grpc::Channel> go_channel = panos_bench::DialSocket((*go)->socket_path());
  if (!go_channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    return state.SkipWithError("could not connect to the Go plugin");
  }

  const Method ours((*host)->channel(), kGetData);
  const Method echo_call(echo_channel, kEcho);
  const Method go_call(go_channel, kEcho);
  const v1::DataReq req = DataRequest(1, "asset", "", "purl");
  v1::DataRes first;
  if (auto err = Check(ours.Call(req, &first), "GetData")) return state.SkipWithError(err.Text().c_str());
  const std::string want = first.data().value();

  int errors = 0;
  auto call_ours = [&] {
    v1::DataRes res;
    auto t0 = Clock::now();
    grpc::Status st = ours.Call(req, &res);
    auto dt = Clock::now() - t0;
    if (!st.ok() || res.data().value() != want) ++errors;
    return Nanos(dt);
  };
  auto call_echo = [&](const Method& echo) {
    v1::DataReq back;
    auto t0 = Clock::now();
    grpc::Status st = echo.Call(req, &back);
    auto dt = Clock::now() - t0;
    if (!st.ok() || back.field() != req.field()) ++errors;
    return Nanos(dt);
  };
  for (int i = 0; i < 500; ++i) {
    call_ours();
    call_echo(echo_call);
    call_echo(go_call);
  }
  errors = 0;

  std::vector<double> value, base, go_base;
  // The three take turns at going first.
  int lead = 0;
  for (auto _ : state) {
    double sum = 0;
    auto run_ours = [&] {
      for (int i = 0; i < kBlock; ++i) {
        double t = call_ours();
        sum += t;
        value.push_back(t);
      }
    };
    auto run_floor = [&] {
      for (int i = 0; i < kBlock; ++i) base.push_back(call_echo(echo_call));
    };
    auto run_go = [&] {
      for (int i = 0; i < kBlock; ++i) go_base.push_back(call_echo(go_call));
    };
    for (int k = 0; k < 3; ++k) {
      switch ((lead + k) % 3) {
        case 0:
          run_ours();
          break;
        case 1:
          run_floor();
          break;
        default:
          run_go();
          break;
      }
    }
    lead = (lead + 1) % 3;
    state.SetIterationTime(sum / kBlock * 1e-9);
  }
  (*host)->Shutdown();
  if (errors > 0) return state.SkipWithError((std::to_string(errors) + " calls failed or answered wrongly").c_str());
  Report(state, "ns", Median(value), Median(base));
  state.counters["go_ns"] = Median(go_base);
  state.counters["ratio_go"] = Median(go_base) > 0 ? Median(value) / Median(go_base) : 0;
  state.counters["calls"] = static_cast<double>(value.size());
}
BENCHMARK(BM_GetDataPurl)->Name("getdata/purl")->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);

// ---- start/handshake --------------------------------------------------------------

void BM_StartHandshake(benchmark::State& state) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  // One start of each first: the binaries and their libraries are in the
  // page cache from then on.
  for (int i = 0; i < 2; ++i) {
    auto p = StartPanos();
    if (!p.ok()) return state.SkipWithError(p.error().Text().c_str());
    auto e = StartEcho();
    if (!e.ok()) return state.SkipWithError(e.error().Text().c_str());
  }
  std::vector<double> value, base;
  bool floor_first = false;
  for (auto _ : state) {
    double ours_ns = 0;
    auto run_ours = [&] {
      auto p = StartPanos();
      if (!p.ok()) return p.error();
      ours_ns = Nanos((*p)->start_time());
      value.push_back(ours_ns);
      return multierr::Error();
    };
    auto run_floor = [&] {
      auto e = StartEcho();
      if (!e.ok()) return e.error();
      base.push_back(Nanos((*e)->start_time()));
      return multierr::Error();
    };
    multierr::Error err = floor_first ? run_floor() : run_ours();
    if (!err) err = floor_first ? run_ours() : run_floor();
    if (err) return state.SkipWithError(err.Text().c_str());
    floor_first = !floor_first;
    state.SetIterationTime(ours_ns * 1e-9);
  }
  Report(state, "ns", Median(value), Median(base));
  state.counters["starts"] = static_cast<double>(value.size());
}
BENCHMARK(BM_StartHandshake)->Name("start/handshake")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// ---- memory ---------------------------------------------------------------------------

constexpr int kMemorySamples = 3;
constexpr int kSettleMs = 200;

multierr::Result<panos_bench::Resident> EchoResident() {
  std::shared_ptr<grpc::Channel> channel;
  auto echo = StartCalledEcho(&channel);
  if (!echo.ok()) return echo.error();
  Sleep(kSettleMs);
  return panos_bench::ResidentBytes((*echo)->pid());
}

template <class Prepared>
void MemoryBenchmark(benchmark::State& state, Prepared prepare) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  std::vector<double> value, base, value_anon, base_anon;
  for (auto _ : state) {
    for (int i = 0; i < kMemorySamples; ++i) {
      auto host = prepare();
      if (!host.ok()) return state.SkipWithError(host.error().Text().c_str());
      Sleep(kSettleMs);
      auto rss = panos_bench::ResidentBytes((*host)->pid());
      if (!rss.ok()) return state.SkipWithError(rss.error().Text().c_str());
      value.push_back(static_cast<double>(rss->total));
      value_anon.push_back(static_cast<double>(rss->anon));
      (*host)->Shutdown();
      auto floor = EchoResident();
      if (!floor.ok()) return state.SkipWithError(floor.error().Text().c_str());
      base.push_back(static_cast<double>(floor->total));
      base_anon.push_back(static_cast<double>(floor->anon));
    }
  }
  Report(state, "bytes", Median(value), Median(base));
  state.counters["value_anon_bytes"] = Median(value_anon);
  state.counters["floor_anon_bytes"] = Median(base_anon);
}

void BM_MemoryHandshake(benchmark::State& state) {
  MemoryBenchmark(state, []() -> multierr::Result<std::unique_ptr<PluginHost>> {
    auto host = StartPanos();
    if (!host.ok()) return host.error();
    if (auto err = (*host)->Connect()) return err;
    return host;
  });
}
BENCHMARK(BM_MemoryHandshake)->Name("memory/handshake")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryConnect(benchmark::State& state) { MemoryBenchmark(state, StartConnected); }
BENCHMARK(BM_MemoryConnect)->Name("memory/connect")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- against the Go plugin ------------------------------------------------------

// Samples of `ours` and of `floor` taken in turn, the order swapped each
// round; each returns the sample or an error.
template <class Ours, class Floor>
multierr::Error Alternate(benchmark::State& state, Ours ours, Floor floor) {
  bool floor_first = false;
  for (auto _ : state) {
    multierr::Error err = floor_first ? floor() : ours();
    if (!err) err = floor_first ? ours() : floor();
    if (err) return err;
    floor_first = !floor_first;
  }
  return {};
}

multierr::Result<std::unique_ptr<PluginHost>> StartOurs() { return StartPanos(); }

using Starter = multierr::Result<std::unique_ptr<PluginHost>> (*)();

// A start timed to its handshake line.
multierr::Error TimeHandshake(Starter start, std::vector<double>* into) {
  auto p = start();
  if (!p.ok()) return p.error();
  into->push_back(Nanos((*p)->start_time()));
  return {};
}

// A start timed to the first health check answered SERVING. The check waits
// for the channel to be ready, as a host's first call does.
multierr::Error TimeHealth(Starter start, std::vector<double>* into) {
  auto t0 = Clock::now();
  auto p = start();
  if (!p.ok()) return p.error();
  std::shared_ptr<grpc::Channel> channel = panos_bench::DialSocket((*p)->socket_path());
  grpc::ClientContext ctx;
  ctx.set_wait_for_ready(true);
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse res;
  grpc::Status st = grpc::internal::BlockingUnaryCall(
      channel.get(), grpc::internal::RpcMethod(kHealthCheck, grpc::internal::RpcMethod::NORMAL_RPC, channel), &ctx, req,
      &res);
  double ns = Nanos(Clock::now() - t0);
  if (auto err = Check(st, "health check")) return err;
  if (res.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
    return multierr::New("health check: not SERVING");
  }
  into->push_back(ns);
  return {};
}

// A whole session, as a host runs one, timed from the start until the
// process is reaped: it must end by itself, with exit code 0.
// `ending`, when given, gets the part from the Shutdown on.
multierr::Error TimeSession(Starter start, std::vector<double>* into, std::vector<double>* ending) {
  auto t0 = Clock::now();
  auto p = start();
  if (!p.ok()) return p.error();
  if (auto err = (*p)->Connect()) return err;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse res;
  std::shared_ptr<grpc::Channel> channel = (*p)->channel();
  grpc::Status st = grpc::internal::BlockingUnaryCall(
      channel.get(), grpc::internal::RpcMethod(kHealthCheck, grpc::internal::RpcMethod::NORMAL_RPC, channel), &ctx, req,
      &res);
  channel.reset();
  if (auto err = Check(st, "health check")) return err;
  auto t_end = Clock::now();
  std::optional<int> status = (*p)->Shutdown();
  auto t1 = Clock::now();
  double ns = Nanos(t1 - t0);
  if (ending != nullptr) ending->push_back(Nanos(t1 - t_end));
  if (!status) return multierr::New("the process did not end within 2 s of the Shutdown");
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return multierr::New("the process ended with wait status " + std::to_string(*status));
  }
  into->push_back(ns);
  return {};
}

// Warm-up starts of both, so that binaries and libraries are in the page
// cache.
multierr::Error WarmStarts() {
  for (int i = 0; i < 2; ++i) {
    auto p = StartPanos();
    if (!p.ok()) return p.error();
    auto g = StartGo();
    if (!g.ok()) return g.error();
  }
  return {};
}

// Starts of pan-os and of the Go plugin in turn, each timed by `time`.
void StartsAgainstGo(benchmark::State& state, multierr::Error (*time)(Starter, std::vector<double>*)) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  if (auto err = WarmStarts()) return state.SkipWithError(err.Text().c_str());
  std::vector<double> value, base;
  if (auto err = Alternate(
          state, [&] { return time(StartOurs, &value); }, [&] { return time(StartGo, &base); })) {
    return state.SkipWithError(err.Text().c_str());
  }
  Report(state, "ns", Median(value), Median(base));
  state.counters["starts"] = static_cast<double>(value.size());
}

void BM_StartHandshakeGo(benchmark::State& state) { StartsAgainstGo(state, TimeHandshake); }
BENCHMARK(BM_StartHandshakeGo)->Name("start/handshake-go")->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_StartHealthGo(benchmark::State& state) { StartsAgainstGo(state, TimeHealth); }
BENCHMARK(BM_StartHealthGo)->Name("start/health-go")->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_SessionGo(benchmark::State& state) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  if (auto err = WarmStarts()) return state.SkipWithError(err.Text().c_str());
  std::vector<double> value, base, value_end, base_end;
  if (auto err = Alternate(
          state, [&] { return TimeSession(StartOurs, &value, &value_end); },
          [&] { return TimeSession(StartGo, &base, &base_end); })) {
    return state.SkipWithError(err.Text().c_str());
  }
  Report(state, "ns", Median(value), Median(base));
  // The kill sequence alone, from the Shutdown until the process is reaped.
  state.counters["value_end_ns"] = Median(value_end);
  state.counters["floor_end_ns"] = Median(base_end);
  state.counters["sessions"] = static_cast<double>(value.size());
}
BENCHMARK(BM_SessionGo)->Name("session/whole-go")->Iterations(40)->Unit(benchmark::kMillisecond);

// Resident size after the handshake, the host connected (broker and stdio
// streams opened; the Go plugin has no stdio service and refuses that one).
multierr::Error HandshakeResident(Starter start, std::vector<double>* total, std::vector<double>* anon) {
  auto host = start();
  if (!host.ok()) return host.error();
  if (auto err = (*host)->Connect()) return err;
  Sleep(kSettleMs);
  auto rss = panos_bench::ResidentBytes((*host)->pid());
  if (!rss.ok()) return rss.error();
  total->push_back(static_cast<double>(rss->total));
  anon->push_back(static_cast<double>(rss->anon));
  (*host)->Shutdown();
  return {};
}

void BM_MemoryHandshakeGo(benchmark::State& state) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  std::vector<double> value, base, value_anon, base_anon;
  if (auto err = Alternate(
          state, [&] { return HandshakeResident(StartOurs, &value, &value_anon); },
          [&] { return HandshakeResident(StartGo, &base, &base_anon); })) {
    return state.SkipWithError(err.Text().c_str());
  }
  Report(state, "bytes", Median(value), Median(base));
  state.counters["value_anon_bytes"] = Median(value_anon);
  state.counters["floor_anon_bytes"] = Median(base_anon);
}
BENCHMARK(BM_MemoryHandshakeGo)->Name("memory/handshake-go")->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- connect/panos-sim ----------------------------------------------------------------

// The four requests of a login, as the provider sends them, through one
// fresh client: the HTTP and TLS work alone.
multierr::Error LoginRequests() {
  httpx::Options o;
  o.ca_pem = S().device->cert().cert_pem;
  o.proxy = "";
  httpx::Client client(o);
  std::string url = "https://" + S().device->Host() + "/api";
  auto post = [&](const std::vector<std::pair<std::string, std::string>>& fields) -> multierr::Result<std::string> {
    auto res =
        client.Do({"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, httpx::FormEncode(fields)});
    if (!res.ok()) return res.error();
    if (res->status != 200) return multierr::New("HTTP status " + std::to_string(res->status));
    return res->body;
  };
  auto keygen = post({{"type", "keygen"}, {"user", kUser}, {"password", S().password}});
  if (!keygen.ok()) return keygen.error();
  size_t b = keygen->find("<key>");
  size_t e = keygen->find("</key>");
  if (b == std::string::npos || e == std::string::npos || e < b) return multierr::New("no key in the keygen answer");
  std::string key = keygen->substr(b + 5, e - b - 5);
  for (const char* cmd : {"<show><system><info></info></system></show>", "<show><system><info></info></system></show>",
                          "<show><plugins><packages></packages></plugins></show>"}) {
    auto res = post({{"type", "op"}, {"cmd", cmd}, {"key", key}});
    if (!res.ok()) return res.error();
  }
  return {};
}

// What one login did on the device: connections accepted, requests, and
// whether they were keygen, system info twice and plugin packages, in that
// order, all from one client port.
struct DeviceWork {
  size_t connections = 0;
  size_t requests = 0;
  bool expected = false;
};

DeviceWork Since(size_t connections, size_t requests) {
  const testutil::PanosDevice& d = *S().device;
  DeviceWork w;
  w.connections = d.ConnectionCount() - connections;
  std::vector<testutil::PanosDevice::DeviceRequest> all = d.Requests();
  if (all.size() < requests) return w;
  std::vector<testutil::PanosDevice::DeviceRequest> mine(all.begin() + static_cast<std::ptrdiff_t>(requests),
                                                         all.end());
  w.requests = mine.size();
  if (mine.size() != 4) return w;
  auto kind = [](const testutil::PanosDevice::DeviceRequest& r) -> std::string {
    std::string type = r.Field("type").value_or("");
    if (type != "op") return type;
    std::string cmd = r.Field("cmd").value_or("");
    if (cmd.find("<system><info>") != std::string::npos) return "system-info";
    if (cmd.find("<plugins><packages>") != std::string::npos) return "plugins";
    return "op";
  };
  static const char* const kWant[] = {"keygen", "system-info", "system-info", "plugins"};
  w.expected = true;
  for (size_t i = 0; i < 4; ++i) {
    if (kind(mine[i]) != kWant[i] || mine[i].http.remote_port != mine[0].http.remote_port) w.expected = false;
  }
  return w;
}

void BM_ConnectDevice(benchmark::State& state) {
  if (auto err = Prepare()) return state.SkipWithError(err.Text().c_str());
  auto host = StartPanos();
  if (!host.ok()) return state.SkipWithError(host.error().Text().c_str());
  if (auto err = (*host)->Connect()) return state.SkipWithError(err.Text().c_str());
  const Method disconnect((*host)->channel(), kDisconnect);
  testutil::PanosDevice& device = *S().device;

  uint32_t next_conn = 100;
  std::vector<double> value, base;
  size_t min_conns = SIZE_MAX, max_conns = 0, min_reqs = SIZE_MAX, max_reqs = 0;
  bool all_expected = true;
  multierr::Error failed;
  auto run_ours = [&](bool record) -> double {
    uint32_t id = next_conn++;
    size_t c0 = device.ConnectionCount(), r0 = device.RequestCount();
    auto t0 = Clock::now();
    failed = ConnectDevice(**host, id);
    double ns = Nanos(Clock::now() - t0);
    DeviceWork w = Since(c0, r0);
    v1::DisconnectReq dreq;
    dreq.set_connection(id);
    v1::DisconnectRes dres;
    disconnect.Call(dreq, &dres, std::chrono::seconds(10)).ok();
    if (record) {
      value.push_back(ns);
      min_conns = std::min(min_conns, w.connections);
      max_conns = std::max(max_conns, w.connections);
      min_reqs = std::min(min_reqs, w.requests);
      max_reqs = std::max(max_reqs, w.requests);
      all_expected = all_expected && w.expected;
    }
    return ns;
  };
  // The floor's own device work, to show it did the same.
  size_t floor_conns = 0, floor_reqs = 0;
  bool floor_expected = true;
  auto run_floor = [&](bool record) {
    size_t c0 = device.ConnectionCount(), r0 = device.RequestCount();
    auto t0 = Clock::now();
    failed = LoginRequests();
    double ns = Nanos(Clock::now() - t0);
    DeviceWork w = Since(c0, r0);
    if (record) {
      base.push_back(ns);
      floor_conns = std::max(floor_conns, w.connections);
      floor_reqs = std::max(floor_reqs, w.requests);
      floor_expected = floor_expected && w.expected;
    }
  };
  for (int i = 0; i < 3; ++i) {
    run_ours(false);
    if (failed) return state.SkipWithError(failed.Text().c_str());
    run_floor(false);
    if (failed) return state.SkipWithError(failed.Text().c_str());
  }
  bool floor_first = false;
  for (auto _ : state) {
    double ns = 0;
    if (floor_first) run_floor(true);
    if (!failed) ns = run_ours(true);
    if (!failed && !floor_first) run_floor(true);
    if (failed) return state.SkipWithError(failed.Text().c_str());
    floor_first = !floor_first;
    state.SetIterationTime(ns * 1e-9);
  }
  (*host)->Shutdown();
  Report(state, "ns", Median(value), Median(base));
  state.counters["tls_connections_min"] = static_cast<double>(min_conns);
  state.counters["tls_connections_max"] = static_cast<double>(max_conns);
  state.counters["requests_min"] = static_cast<double>(min_reqs);
  state.counters["requests_max"] = static_cast<double>(max_reqs);
  state.counters["one_connection_in_order"] = all_expected ? 1 : 0;
  state.counters["floor_tls_connections_max"] = static_cast<double>(floor_conns);
  state.counters["floor_requests_max"] = static_cast<double>(floor_reqs);
  state.counters["floor_one_connection_in_order"] = floor_expected ? 1 : 0;
}
BENCHMARK(BM_ConnectDevice)->Name("connect/panos-sim")->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--panos=")) {
      S().panos = std::string(a.substr(8));
    } else if (a.starts_with("--echo=")) {
      S().echo = std::string(a.substr(7));
    } else if (a.starts_with("--go=")) {
      S().go = std::string(a.substr(5));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (auto err = httpx::GlobalInit()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  TearDown();
  benchmark::Shutdown();
  return 0;
}
