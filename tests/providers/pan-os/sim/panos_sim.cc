// panos-sim: the simulated PAN-OS device as a process of its own, for the
// provider's end-to-end tests and the demo. It listens on 127.0.0.1, prints
// its port (and, with --ca-file, the path of the certificate to trust) on
// standard output, one per line, and serves until SIGINT or SIGTERM.
//
//   panos-sim [--persona firewall|panorama] [--user NAME] [--password TEXT]
//             [--version X.Y.Z] [--ca-file PATH] [--keys-file PATH]
//             [--fault KIND [--fault-on REQUEST]] [--stall-ms N]
//             [--close-during-tls]
//
// The faults, for tests of a device that misbehaves: --fault answers every
// request of one kind (REQUEST: keygen, the default, system-info or
// plugins) with error, unauth, forbidden, garbage (HTTP with a body that is
// not XML), raw-garbage (bytes that are not HTTP), reset (half the answer,
// then a connection reset) or control-chars; --stall-ms holds every answer
// back that long; --close-during-tls closes every connection once the
// client's TLS hello has arrived.
//
// With --keys-file, every API key the device handed out is written to PATH,
// one per line, when it stops (tests check that no key reaches a log).
//
// Without --password the password comes from the variable
// PANOS_SIM_PASSWORD, which keeps it out of the process list.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "testutil/panos_device.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "panos-sim: %s\n"
               "usage: panos-sim [--persona firewall|panorama] [--user NAME] [--password TEXT]\n"
               "                 [--version X.Y.Z] [--ca-file PATH] [--keys-file PATH]\n"
               "                 [--fault KIND [--fault-on REQUEST]] [--stall-ms N] [--close-during-tls]\n",
               why);
  return 2;
}

std::optional<testutil::PanosDevice::Fault> FaultNamed(std::string_view name) {
  using F = testutil::PanosDevice::Fault;
  static const std::pair<std::string_view, F> kNames[] = {{"error", F::kError},
                                                          {"unauth", F::kUnauth},
                                                          {"forbidden", F::kForbidden},
                                                          {"garbage", F::kGarbage},
                                                          {"raw-garbage", F::kRawGarbage},
                                                          {"reset", F::kReset},
                                                          {"control-chars", F::kControlChars}};
  for (const auto& [n, f] : kNames) {
    if (n == name) return f;
  }
  return std::nullopt;
}

std::optional<testutil::PanosDevice::Request> RequestNamed(std::string_view name) {
  using R = testutil::PanosDevice::Request;
  if (name == "keygen") return R::kKeygen;
  if (name == "system-info") return R::kSystemInfo;
  if (name == "plugins") return R::kPlugins;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  testutil::PanosDevice::Options options;
  std::string ca_file;
  std::string keys_file;
  std::optional<testutil::PanosDevice::Fault> fault;
  testutil::PanosDevice::Request fault_on = testutil::PanosDevice::Request::kKeygen;
  long stall_ms = 0;
  bool close_during_tls = false;
  if (const char* p = std::getenv("PANOS_SIM_PASSWORD")) options.password = p;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage("a simulated PAN-OS device");
      return 0;
    }
    if (arg == "--close-during-tls") {
      close_during_tls = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value after an option");
    std::string value = argv[++i];
    if (arg == "--persona") {
      if (value == "firewall") {
        options.persona = testutil::PanosDevice::Persona::kFirewall;
      } else if (value == "panorama") {
        options.persona = testutil::PanosDevice::Persona::kPanorama;
      } else {
        return Usage("--persona is firewall or panorama");
      }
    } else if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--version") {
      options.version = value;
    } else if (arg == "--ca-file") {
      ca_file = value;
    } else if (arg == "--keys-file") {
      keys_file = value;
    } else if (arg == "--fault") {
      fault = FaultNamed(value);
      if (!fault) return Usage("unknown fault");
    } else if (arg == "--fault-on") {
      auto r = RequestNamed(value);
      if (!r) return Usage("--fault-on is keygen, system-info or plugins");
      fault_on = *r;
    } else if (arg == "--stall-ms") {
      char* end = nullptr;
      stall_ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || stall_ms < 0) return Usage("--stall-ms takes a number of milliseconds");
    } else {
      return Usage("unknown option");
    }
  }
  if (options.password.empty()) return Usage("a password is needed (--password or PANOS_SIM_PASSWORD)");

  // Blocked before any thread starts, so every thread inherits the mask and
  // only sigwait below sees the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testutil::PanosDevice device(options);
  if (!device.ok()) {
    std::fprintf(stderr, "panos-sim: %s\n", device.error().Text().c_str());
    return 1;
  }
  if (fault) device.SetFault(fault_on, *fault);
  if (stall_ms > 0) device.Stall(std::chrono::milliseconds(stall_ms));
  if (close_during_tls) device.CloseDuringHandshake(true);
  if (!ca_file.empty()) {
    std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
    out << device.cert().cert_pem;
    out.close();
    if (!out) {
      std::fprintf(stderr, "panos-sim: could not write %s\n", ca_file.c_str());
      return 1;
    }
  }
  std::cout << device.port() << "\n";
  if (!ca_file.empty()) std::cout << ca_file << "\n";
  std::cout.flush();

  int sig = 0;
  sigwait(&stop, &sig);
  device.Stop();
  if (!keys_file.empty()) {
    std::ofstream out(keys_file, std::ios::binary | std::ios::trunc);
    for (const std::string& key : device.IssuedKeys()) out << key << "\n";
    out.close();
    if (!out) {
      std::fprintf(stderr, "panos-sim: could not write %s\n", keys_file.c_str());
      return 1;
    }
  }
  return 0;
}
