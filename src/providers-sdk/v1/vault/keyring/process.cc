#include "providers-sdk/v1/vault/keyring/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vault::keyring {

namespace {

multierr::Error Errno(const std::string& what, int err) { return multierr::New(what + ": " + std::strerror(err)); }

struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// the process: the signal is blocked on this thread while we write, and a
// pending one is taken back before it is unblocked.
class BlockSigpipe {
 public:
  BlockSigpipe() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockSigpipe() {
    if (!was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      struct timespec zero {};
      while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

multierr::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                           std::chrono::milliseconds timeout, size_t max_output) {
  if (argv.empty()) return multierr::New("no program to run");
  const std::string program = FindOnPath(argv[0]);
  if (program.empty()) return multierr::New("program \"" + argv[0] + "\" not found");

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return Errno("pipe", errno);
  Fd in_r{in[0]}, in_w{in[1]};
  if (pipe2(out, O_CLOEXEC) != 0) return Errno("pipe", errno);
  Fd out_r{out[0]}, out_w{out[1]};
  if (pipe2(err, O_CLOEXEC) != 0) return Errno("pipe", errno);
  Fd err_r{err[0]}, err_w{err[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // The child starts with default signal handling whatever we ignore.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Errno("cannot run \"" + argv[0] + "\"", rc);
  in_r.Close();
  out_w.Close();
  err_w.Close();

  ProcessResult result;
  multierr::Error failure;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t written = 0;
  if (input.empty()) {
    in_w.Close();
  } else {
    fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  }
  {
    BlockSigpipe guard;
    while (out_r.fd >= 0 || err_r.fd >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failure = multierr::New("\"" + argv[0] + "\" did not finish in time");
        break;
      }
      struct pollfd fds[3];
      int nfds = 0;
      auto add = [&](int fd, short events) {
        if (fd < 0) return -1;
        fds[nfds] = {fd, events, 0};
        return nfds++;
      };
      int iw = add(in_w.fd, POLLOUT);
      int io = add(out_r.fd, POLLIN);
      int ie = add(err_r.fd, POLLIN);
      int n = poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = Errno("poll", errno);
        break;
      }
      if (iw >= 0 && fds[iw].revents != 0) {
        ssize_t w = write(in_w.fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A program that stops reading early gets no more input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_w.Close();
      }
      auto drain = [&](int idx, Fd& fd, std::string& sink) {
        if (idx < 0 || fds[idx].revents == 0) return;
        char buf[8192];
        ssize_t r = read(fd.fd, buf, sizeof buf);
        if (r > 0) {
          sink.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          fd.Close();
        }
      };
      drain(io, out_r, result.out);
      drain(ie, err_r, result.err);
      if (result.out.size() + result.err.size() > max_output) {
        failure = multierr::New("\"" + argv[0] + "\" wrote too much output");
        break;
      }
    }
    in_w.Close();
  }

  // A program may close its output and still run; it gets the same time-out.
  int status = 0;
  bool gone = false;  // reaped, so its pid may belong to someone else now
  while (!failure) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      gone = errno == ECHILD;
      failure = Errno("waitpid", errno);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = multierr::New("\"" + argv[0] + "\" did not finish in time");
      break;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (failure) {
    if (gone) return failure;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failure;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vault::keyring
