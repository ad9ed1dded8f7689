/*
 * Runs the tool binary in a forked child and collects what it writes and how it ended. runTool
 * makes two close-on-exec pipes and forks. The child, in execTool, enters a private mount
 * namespace with the fixture over /opt, may drop to another user, enters the working directory,
 * sets environment and limits, resets signals, wires its standard streams and execs; any failing
 * step reports and exits with 127. The parent closes its write ends, drains both pipes to end of
 * file, then reaps the child.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
};

Pipe makePipe() {
  int ends[2];
  // O_CLOEXEC closes every unused pipe end at execv; the copies dup2 places on descriptors 1 and 2
  // do not carry the flag, so only they reach the tool.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {ends[0], ends[1]};
}

// _exit skips atexit handlers and the stdio buffers copied from the parent at fork, which would
// otherwise be flushed twice.
[[noreturn]] void failInChild(const char* what) {
  dprintf(STDERR_FILENO, "test harness: %s: %s\n", what, std::strerror(errno));
  _exit(127);
}

// Puts `descriptor` (or nothing) at `target` for the child.
void placeStream(int target, StreamSetup setup, int descriptor) {
  // Closed leaves the target descriptor absent in the tool; the unused pipe end then closes at
  // execv.
  if (setup == StreamSetup::Closed) {
    close(target);
    return;
  }
  if (dup2(descriptor, target) < 0) failInChild("dup2");
}

void enterFixtureNamespace(const ToolRunSetup& setup) {
  if (unshare(CLONE_NEWNS) != 0) failInChild("unshare");
  // Marking every mount private first keeps the bind mount over /opt from propagating back to the
  // parent's namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failInChild("make mounts private");
  if (mount(setup.optDirectory.c_str(), "/opt", nullptr, MS_BIND, nullptr) != 0) failInChild("bind mount over /opt");
  if (setup.insideNamespace && !setup.insideNamespace()) failInChild("namespace set-up");
}

void dropPrivileges(uid_t user) {
  // Groups and group id go before setuid, because after giving up root the process can no longer
  // change them.
  if (setgroups(0, nullptr) != 0) failInChild("setgroups");
  if (setgid(user) != 0) failInChild("setgid");
  if (setuid(user) != 0) failInChild("setuid");
}

[[noreturn]] void execTool(const ToolRunSetup& setup, int outWrite, int errWrite) {
  enterFixtureNamespace(setup);
  if (setup.runAsUser) dropPrivileges(*setup.runAsUser);
  if (chdir(setup.workDirectory.c_str()) != 0) failInChild("chdir");
  if (setup.afterEnteringWorkDirectory && !setup.afterEnteringWorkDirectory()) failInChild("working directory set-up");

  for (const auto& [name, value] : setup.environment) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) failInChild("setenv");
  }
  // Limits come after chdir and the set-up callbacks, so those steps run unconstrained; equal soft
  // and hard values stop the tool from raising its soft limit.
  for (const auto& [resource, limit] : setup.resourceLimits) {
    const rlimit both{limit, limit};
    if (setrlimit(resource, &both) != 0) failInChild("setrlimit");
  }

  // Ignored dispositions and the signal mask survive execv, so both are reset here rather than
  // inherited from the test runner.
  std::signal(SIGPIPE, setup.startWithBrokenPipeIgnored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // open returns the lowest free descriptor, which is 0 right after this close.
  close(STDIN_FILENO);
  open("/dev/null", O_RDONLY);  // becomes descriptor 0
  if (setup.standardOutput == StreamSetup::File) {
    outWrite = open(setup.standardOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outWrite < 0) failInChild("open standard output file");
  }
  placeStream(STDOUT_FILENO, setup.standardOutput, outWrite);
  placeStream(STDERR_FILENO, setup.standardError, errWrite);

  std::vector<std::string> arguments{SITES_EXPORT_BINARY};
  arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(SITES_EXPORT_BINARY, argv.data());
  failInChild("execv");
}

// Reads both pipes to their ends.
void drain(int outRead, int errRead, std::string& out, std::string& err) {
  pollfd entries[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  // A BrokenPipe stream passes -1 here; it is not counted, and poll ignores negative descriptors.
  int open = (outRead >= 0) + (errRead >= 0);
  while (open > 0) {
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char buffer[65536];
      // A read of 0 (every writer gone) or an error retires that pipe by setting its descriptor to
      // -1.
      const ssize_t count = read(entries[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(count));
        continue;
      }
      close(entries[i].fd);
      entries[i].fd = -1;
      --open;
    }
  }
}

}  // namespace

ToolRun runTool(const ToolRunSetup& setup) {
  Pipe out = makePipe();
  Pipe err = makePipe();
  if (setup.standardOutput == StreamSetup::BrokenPipe) {
    close(out.readEnd);
    out.readEnd = -1;
  }
  if (setup.standardError == StreamSetup::BrokenPipe) {
    close(err.readEnd);
    err.readEnd = -1;
  }

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) execTool(setup, out.writeEnd, err.writeEnd);

  // Without these closes the parent would itself hold a writer and drain would never see end of
  // file.
  close(out.writeEnd);
  close(err.writeEnd);
  ToolRun run;
  // Draining before waitpid keeps a child that fills a pipe from blocking forever.
  drain(out.readEnd, err.readEnd, run.standardOutput, run.standardError);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::string mountNamespaceUnavailableReason() {
  // The probe runs once per process, in a throwaway child, so the parent's mounts stay untouched;
  // it binds /tmp over /opt as the real run binds the fixture.
  static const std::string reason = [] {
    const pid_t child = fork();
    if (child < 0) return std::string("cannot fork");
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0) _exit(1);
      if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
      if (mount("/tmp", "/opt", nullptr, MS_BIND, nullptr) != 0) _exit(3);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return std::string("cannot make a private mount namespace with a bind mount over /opt (needs root or CAP_SYS_ADMIN)");
  }();
  return reason;
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "sites-export-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700, hence the
  // widening below.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fs::permissions(path_, fs::perms(0755));
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error_code overload keeps the destructor from throwing.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}
