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

namespace {

using Clock = std::chrono::steady_clock;

// The three standard streams of a child: its ends (read of `in`, write of
// `out` and `err`) and ours.
struct Pipes {
  Fd in_r, in_w, out_r, out_w, err_r, err_w;

  multierr::Error Open() {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return Errno("pipe", errno);
    in_r.fd = in[0];
    in_w.fd = in[1];
    if (pipe2(out, O_CLOEXEC) != 0) return Errno("pipe", errno);
    out_r.fd = out[0];
    out_w.fd = out[1];
    if (pipe2(err, O_CLOEXEC) != 0) return Errno("pipe", errno);
    err_r.fd = err[0];
    err_w.fd = err[1];
    return {};
  }
};

// Starts `program` with `argv` on the child's ends of `pipes`, which are
// closed here once it runs.
multierr::Result<pid_t> Spawn(const std::string& program, const std::vector<std::string>& argv, Pipes& pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err_w.fd, 2);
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
  pipes.in_r.Close();
  pipes.out_w.Close();
  pipes.err_w.Close();
  return pid;
}

// Writes `input` to the child `name` (on a non-blocking pipe, or none when
// there is no input) and collects its output and its errors until it has
// closed both; a failure when that takes past `deadline` or the two pass
// `max_output` bytes.
multierr::Error Exchange(const std::string& name, const std::string& input, Clock::time_point deadline,
                         size_t max_output, Pipes& pipes, ProcessResult& result) {
  size_t written = 0;
  while (pipes.out_r.fd >= 0 || pipes.err_r.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return multierr::New("\"" + name + "\" did not finish in time");
    struct pollfd fds[3];
    int nfds = 0;
    auto add = [&](int fd, short events) {
      if (fd < 0) return -1;
      fds[nfds] = {fd, events, 0};
      return nfds++;
    };
    int iw = add(pipes.in_w.fd, POLLOUT);
    int io = add(pipes.out_r.fd, POLLIN);
    int ie = add(pipes.err_r.fd, POLLIN);
    int n = poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("poll", errno);
    if (iw >= 0 && fds[iw].revents != 0) {
      ssize_t w = write(pipes.in_w.fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A program that stops reading early gets no more input.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) pipes.in_w.Close();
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
    drain(io, pipes.out_r, result.out);
    drain(ie, pipes.err_r, result.err);
    if (result.out.size() + result.err.size() > max_output) {
      return multierr::New("\"" + name + "\" wrote too much output");
    }
  }
  return {};
}

// The exit code of the child `name` (-1 when a signal ended it), once it
// has ended by `deadline`; with a failure, of this wait or one before it,
// the child is killed and reaped and the failure returned.
multierr::Result<int> Reap(const std::string& name, pid_t pid, Clock::time_point deadline, multierr::Error failure) {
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
    if (Clock::now() >= deadline) {
      failure = multierr::New("\"" + name + "\" did not finish in time");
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

multierr::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                           std::chrono::milliseconds timeout, size_t max_output) {
  if (argv.empty()) return multierr::New("no program to run");
  const std::string program = FindOnPath(argv[0]);
  if (program.empty()) return multierr::New("program \"" + argv[0] + "\" not found");
  Pipes pipes;
  if (auto err = pipes.Open()) return err;
  auto pid = Spawn(program, argv, pipes);
  if (!pid.ok()) return pid.error();

  ProcessResult result;
  const auto deadline = Clock::now() + timeout;
  if (input.empty()) {
    pipes.in_w.Close();
  } else {
    fcntl(pipes.in_w.fd, F_SETFL, O_NONBLOCK);
  }
  multierr::Error failure;
  {
    BlockSigpipe guard;
    failure = Exchange(argv[0], input, deadline, max_output, pipes, result);
    pipes.in_w.Close();
  }
  auto exit_code = Reap(argv[0], *pid, deadline, failure);
  if (!exit_code.ok()) return exit_code.error();
  result.exit_code = *exit_code;
  return result;
}

}  // namespace vault::keyring
