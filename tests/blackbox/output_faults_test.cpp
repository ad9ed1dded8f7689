// Faults around the output: "sites.json" that cannot be created or written,
// and standard streams that are closed or broken.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "blackbox_fixture.h"

namespace fs = std::filesystem;

namespace {

// The one site "docs" with domain "alpha" on port 80; a successful run turns this panel into
// kOneSiteList, which the tests compare byte for byte with sites.json.
const std::string kOneSitePanel = kPanelSchema + R"sql(
INSERT INTO websites (id, alias) VALUES (1, 'docs');
INSERT INTO website_domains (website_id, domain, port) VALUES (1, 'alpha', 80);
)sql";
const std::string kOneSiteList = R"([{"key":"docs","domains":["alpha"],"host":null}])";

class OutputFault : public BlackBoxTest {
 protected:
  // The panel is created only when the base set-up did not skip the test; a test's own later
  // createPanelDatabase calls then change this panel, as the named-pipe test does by deleting its
  // rows and the log-record test does by dropping website_domains.
  void SetUp() override {
    BlackBoxTest::SetUp();
    if (!IsSkipped()) createPanelDatabase(kOneSitePanel);
  }

  // Checks a stop with `reason` on the first line of the report.
  static void expectStop(const ToolRun& run, const std::string& reason) {
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.standardOutput, "") << "no copy line after a stop";
    const std::string head = "panic: " + reason + "\n\n";
    EXPECT_TRUE(run.standardError.starts_with(head)) << run.standardError;
    EXPECT_TRUE(hasReadableStopTrace(run.standardError));
  }
};

// Opening a directory for writing fails with EISDIR; the directory staying empty shows that the
// run created nothing inside it.
TEST_F(OutputFault, DirectoryNamedSitesJson) {
  fs::create_directory(siteListPath());

  expectStop(run(), "open sites.json: is a directory");
  EXPECT_TRUE(fs::is_empty(siteListPath()));
}

// User 65534 cannot open the test user's 0444 file; the content and the mode must both stay as
// they were.
TEST_F(OutputFault, ReadOnlyFileOfAnotherUserIsNotTouched) {
  writeFile(siteListPath(), "kept");
  fs::permissions(siteListPath(), fs::perms(0444));
  ToolRunSetup setup = defaultSetup();
  setup.runAsUser = 65534;

  expectStop(runTool(setup), "open sites.json: permission denied");
  EXPECT_EQ(readFile(siteListPath()), "kept");
  EXPECT_EQ(fs::status(siteListPath()).permissions(), fs::perms(0444));
}

// The work directory belongs to the test user, so user 65534 cannot create sites.json in it.
TEST_F(OutputFault, WorkingDirectoryNotWritableForAnUnprivilegedUser) {
  ToolRunSetup setup = defaultSetup();
  setup.runAsUser = 65534;

  expectStop(runTool(setup), "open sites.json: permission denied");
  EXPECT_FALSE(fs::exists(siteListPath()));
}

// The file is owned by user 65534 but its directory is not writable to them, so the run can only
// succeed by writing the existing file in place, not by creating a new entry in the directory.
TEST_F(OutputFault, ExistingWritableFileInUnwritableDirectoryIsWritten) {
  writeFile(siteListPath(), "");
  chown(siteListPath().c_str(), 65534, 65534);
  ToolRunSetup setup = defaultSetup();
  setup.runAsUser = 65534;

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(siteListPath()), kOneSiteList);
}

TEST_F(OutputFault, ReadOnlyBindMount) {
  writeFile(siteListPath(), "kept");
  ToolRunSetup setup = defaultSetup();
  const std::string work = workDirectory().string();
  // The work directory is bind-mounted onto itself and then remounted read-only; the lambda
  // reports success only if both mounts succeed.
  setup.insideNamespace = [work] {
    return mount(work.c_str(), work.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, work.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  };

  expectStop(runTool(setup), "open sites.json: read-only file system");
  EXPECT_EQ(readFile(siteListPath()), "kept");
}

TEST_F(OutputFault, FullDisk) {
  // Opening /dev/full succeeds and writing it fails with ENOSPC; the link must still point there
  // afterwards, so it was not replaced.
  fs::create_symlink("/dev/full", siteListPath());

  expectStop(run(), "write sites.json: no space left on device");
  EXPECT_EQ(fs::read_symlink(siteListPath()), "/dev/full");
}

TEST_F(OutputFault, LoopOfSymbolicLinks) {
  // The link names itself, so opening it fails with ELOOP.
  fs::create_symlink("sites.json", siteListPath());

  expectStop(run(), "open sites.json: too many levels of symbolic links");
}

TEST_F(OutputFault, DeletedWorkingDirectory) {
  const fs::path doomed = workDirectory() / "doomed";
  fs::create_directory(doomed);
  ToolRunSetup setup = defaultSetup();
  setup.workDirectory = doomed;
  // The directory is removed only after the run has entered it, so a relative open of sites.json
  // fails with ENOENT.
  setup.afterEnteringWorkDirectory = [doomed] { return rmdir(doomed.c_str()) == 0; };

  expectStop(runTool(setup), "open sites.json: no such file or directory");
}

// The link is followed: the longer old content is truncated away, and the target keeps its 0600
// mode.
TEST_F(OutputFault, SymbolicLinkToAFileElsewhereWritesThatFile) {
  TemporaryDirectory elsewhere;
  const fs::path target = elsewhere.path() / "real.json";
  writeFile(target, "an older and much longer content than the new site list will ever be");
  fs::permissions(target, fs::perms(0600));
  fs::create_symlink(target, siteListPath());

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, kCopyLine);
  EXPECT_EQ(readFile(target), kOneSiteList) << "truncated, then written";
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::read_symlink(siteListPath()), target);
}

// At 10000 bytes the old file is far longer than the new list, so a stale tail would show if the
// file were not truncated; mode and owner must survive the write.
TEST_F(OutputFault, LongerExistingFileKeepsModeAndOwner) {
  writeFile(siteListPath(), std::string(10000, 'z'));
  fs::permissions(siteListPath(), fs::perms(0640));
  chown(siteListPath().c_str(), 65534, 65534);

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(siteListPath()), kOneSiteList);
  struct stat info {};
  ASSERT_EQ(stat(siteListPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

TEST_F(OutputFault, NamedPipeWhoseReaderLeavesStopsTheRunInsteadOfKillingIt) {
  // Enough sites to fill the pipe, so that the write is still under way when
  // the reader goes away without reading.
  std::string sites = "BEGIN; DELETE FROM websites; DELETE FROM website_domains;";
  // About 60 bytes per entry, such as
  // {"key":"site-with-a-long-alias-1234","domains":null,"host":null}, makes roughly 120 KB for
  // 2000 sites, more than a pipe buffers, so the write blocks.
  for (int id = 1; id <= 2000; ++id) {
    sites += "INSERT INTO websites (id, alias) VALUES (" + std::to_string(id) + ", 'site-with-a-long-alias-" +
             std::to_string(id) + "');";
  }
  createPanelDatabase(sites + "COMMIT;");
  ASSERT_EQ(mkfifo(siteListPath().c_str(), 0644), 0);
  const std::string fifo = siteListPath().string();
  // The reader's open lets the tool's open of the FIFO for writing complete; the reader then
  // closes without reading, so the blocked write fails with EPIPE.
  std::thread reader([fifo] {
    const int descriptor = open(fifo.c_str(), O_RDONLY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(descriptor);
  });

  const ToolRun run = this->run();
  reader.join();

  expectStop(run, "write sites.json: broken pipe");
  // The broken pipe must end as a stop with status 2, not as death by SIGPIPE.
  EXPECT_FALSE(run.signal.has_value());
}

// The parameter says whether the run starts with SIGPIPE ignored; ending by SIGPIPE in both cases
// means the run restores the default disposition itself.
class BrokenStandardOutput : public OutputFault, public ::testing::WithParamInterface<bool> {};

TEST_P(BrokenStandardOutput, EndsBySigpipeWithTheFileComplete) {
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = StreamSetup::BrokenPipe;
  setup.startWithBrokenPipeIgnored = GetParam();

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_FALSE(run.exitStatus.has_value());
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(readFile(siteListPath()), kOneSiteList);
}

INSTANTIATE_TEST_SUITE_P(StartedWithSigpipe, BrokenStandardOutput, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Ignored") : std::string("Default"); });

// Without website_domains the domains read fails, and its log record is the first write to the
// broken standard output, so the run dies before sites.json is ever opened.
TEST_F(OutputFault, BrokenStandardOutputDuringALogRecordAlsoEndsBySigpipe) {
  createPanelDatabase("DROP TABLE website_domains;");
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = StreamSetup::BrokenPipe;
  setup.startWithBrokenPipeIgnored = true;

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_FALSE(fs::exists(siteListPath())) << "the run ends at the first record";
}

// With descriptor 1 closed, open returns the lowest free descriptor, so sites.json could become
// descriptor 1 and receive the copy line.
TEST_F(OutputFault, ClosedStandardOutputStillWritesTheFileAndSucceeds) {
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = StreamSetup::Closed;

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(readFile(siteListPath()), kOneSiteList) << "the copy line must not land in the file";
}

TEST_F(OutputFault, FullStandardOutputIsIgnored) {
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = StreamSetup::File;
  // The copy line's write to /dev/full fails with ENOSPC, and that failure must not change the
  // exit status.
  setup.standardOutputFile = "/dev/full";

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(siteListPath()), kOneSiteList);
}

struct ClosedStreamsDuringStop {
  const char* name;
  StreamSetup standardOutput;
  StreamSetup standardError;
  friend void PrintTo(const ClosedStreamsDuringStop& streams, std::ostream* out) { *out << streams.name; }
};

class StopWithoutStandardError : public OutputFault, public ::testing::WithParamInterface<ClosedStreamsDuringStop> {};

// The directory forces a stop whose report cannot reach standard error; status 2 must hold, and a
// broken error pipe must not end the run by SIGPIPE.
TEST_P(StopWithoutStandardError, KeepsStatusTwo) {
  fs::create_directory(siteListPath());
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = GetParam().standardOutput;
  setup.standardError = GetParam().standardError;

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_FALSE(run.signal.has_value());
  EXPECT_TRUE(fs::is_directory(siteListPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StopWithoutStandardError,
    ::testing::Values(ClosedStreamsDuringStop{"ErrorClosed", StreamSetup::Captured, StreamSetup::Closed},
                      ClosedStreamsDuringStop{"ErrorBrokenPipe", StreamSetup::Captured, StreamSetup::BrokenPipe},
                      ClosedStreamsDuringStop{"AllClosed", StreamSetup::Closed, StreamSetup::Closed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
