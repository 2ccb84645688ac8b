/*
 * Tests Sprintf's verb substitution and the guards SafeStart and RunGuarded. These catch an
 * exception that escapes the function they run and report it to a Logger as "recovered from
 * unhandled panic:", then the message, then a symbolized stack; with a null logger the report goes
 * to standard output. SafeStart runs the function on another thread, so RecordingLogger collects
 * reports under a mutex and lets a test wait for a given count. The stack is the throw's when the
 * exception is raised in the guarded call, and the guard's own when it is rethrown from elsewhere.
 */
#include "lib/utils/safe_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::utils {
namespace {

using namespace std::chrono_literals;

// Keeps every report and lets a test wait for them.
class RecordingLogger : public Logger {
 public:
  void Write(log::Level, std::string_view message) override {
    thread::MutexLock lock(mutex_);
    reports_.emplace_back(message);
    // Wakes any WaitFor after each report.
    changed_.NotifyAll();
  }
  // A report names its stack's functions and lines, which takes long on a loaded machine under
  // the sanitizers: the wait has the tests' patience.
  std::vector<std::string> WaitFor(size_t n) {
    const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
    thread::MutexLock lock(mutex_);
    // Stops waiting once n reports have arrived or WaitUntil gives up at the deadline; it returns
    // whatever arrived, so the caller's size check reports a short count.
    while (reports_.size() < n && changed_.WaitUntil(mutex_, until)) {
    }
    return reports_;
  }

 private:
  thread::Mutex mutex_;
  thread::CondVar changed_;
  std::vector<std::string> reports_ GUARDED_BY(mutex_);
};

TEST(SprintfTest, ReplacesVerbsInOrder) {
  // Each of %v, %s and %d takes the next argument in turn, and %% gives one literal percent sign.
  EXPECT_EQ(Sprintf("a %v b %s c %d 100%%", {"1", "2", "3"}), "a 1 b 2 c 3 100%");
  // A verb with no argument left becomes %!v(MISSING).
  EXPECT_EQ(Sprintf("%v and %v", {"x"}), "x and %!v(MISSING)");
  // An unknown verb and a trailing lone % are kept as written.
  EXPECT_EQ(Sprintf("%q %", {}), "%q %");
}

// A separate function so its own name must appear in the reported stack of the throw.
[[noreturn]] void FailDeepInside() { throw std::out_of_range("index 7 out of range"); }

TEST(SafeStartTest, ReportsACrashWithItsValueAndStackAndGoesOn) {
  RecordingLogger logger;
  std::thread::id caller = std::this_thread::get_id();
  std::thread::id worker;
  SafeStart(
      [&] {
        worker = std::this_thread::get_id();
        FailDeepInside();
      },
      &logger);
  auto reports = logger.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  const std::string prefix = "recovered from unhandled panic:\nindex 7 out of range\nstack:\n";
  EXPECT_EQ(reports[0].substr(0, prefix.size()), prefix);
  // The stack is the one of the throw, named from the debug information in every build.
  EXPECT_NE(reports[0].find("FailDeepInside"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("safe_start_test.cc:"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("RunGuarded"), std::string::npos) << reports[0];
  EXPECT_EQ(reports[0].back(), '\n');
  // SafeStart ran the function on a thread other than the caller's.
  EXPECT_TRUE(worker != caller);
}

// The exception is raised on another thread and rethrown inside RunGuarded, so the report carries
// the guard's stack: RunGuarded appears in it and FailDeepInside does not.
TEST(SafeStartTest, ReportsAnExceptionHandedOverFromAnotherThreadWithTheGuardsStack) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      FailDeepInside();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  RecordingLogger logger;
  EXPECT_FALSE(RunGuarded([&] { std::rethrow_exception(failure); }, &logger));
  auto reports = logger.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("index 7 out of range"), std::string::npos) << reports[0];
  EXPECT_EQ(reports[0].find("FailDeepInside"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("RunGuarded"), std::string::npos) << reports[0];
}

TEST(SafeStartTest, ReportsExceptionsThatAreNotStandardOnes) {
  struct Odd {};
  RecordingLogger logger;
  // Exceptions not derived from std::exception are reported by their type's name, as the int case
  // shows.
  EXPECT_FALSE(RunGuarded([] { throw Odd(); }, &logger));
  EXPECT_FALSE(RunGuarded([] { throw 42; }, &logger));
  // A normal return makes RunGuarded true and adds no report, which is why only two reports are
  // awaited.
  EXPECT_TRUE(RunGuarded([] {}, &logger));
  auto reports = logger.WaitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("exception of type"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("exception of type int"), std::string::npos) << reports[1];
}

TEST(SafeStartTest, WithoutLoggerReportsOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("boom"); }, nullptr));
  std::string out = ::testing::internal::GetCapturedStdout();
  // rfind with start 0 finds the text only at position 0, so this checks for a prefix.
  EXPECT_EQ(out.rfind("recovered from unhandled panic:\nboom\nstack:\n", 0), 0u) << out;
}

}  // namespace
}  // namespace pellar::utils
