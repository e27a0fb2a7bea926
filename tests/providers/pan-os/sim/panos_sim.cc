// panos-sim: the simulated PAN-OS device as a process of its own, for the
// provider's end-to-end tests and the demo. It listens on 127.0.0.1, prints
// its port (and, with --ca-file, the path of the certificate to trust) on
// standard output, one per line, and serves until SIGINT or SIGTERM.
//
//   panos-sim [--persona firewall|panorama] [--user NAME] [--password TEXT]
//             [--version X.Y.Z] [--ca-file PATH] [--keys-file PATH]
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
#include <string>
#include <string_view>

#include "testutil/panos_device.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "panos-sim: %s\n"
               "usage: panos-sim [--persona firewall|panorama] [--user NAME] [--password TEXT]\n"
               "                 [--version X.Y.Z] [--ca-file PATH] [--keys-file PATH]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  testutil::PanosDevice::Options options;
  std::string ca_file;
  std::string keys_file;
  if (const char* p = std::getenv("PANOS_SIM_PASSWORD")) options.password = p;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage("a simulated PAN-OS device");
      return 0;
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
