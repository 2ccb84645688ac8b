// Tables bound from the system's C library, from a library that is not there, from a file
// that is no library, and naming a function that no library has.

#include "lib/dynlib/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "lib/log/log.h"
#include "testing/temp_dir.h"

// Declared for its type only: no library defines it.
extern "C" int pellar_dynlib_test_nowhere(int);

namespace pellar::dynlib {
namespace {

#define PELLAR_TEST_LIBC_FUNCTIONS(X) X(getpid) X(strlen)
#define PELLAR_TEST_MORE_FUNCTIONS(X) X(getppid)
#define PELLAR_TEST_BROKEN_FUNCTIONS(X) X(getpid) X(pellar_dynlib_test_nowhere)

struct Libc {
  static constexpr const char* kFile = "libc.so.6";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_TEST_LIBC_FUNCTIONS)
};
struct MoreLibc {
  static constexpr const char* kFile = "libc.so.6";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_TEST_MORE_FUNCTIONS)
};
struct Broken {
  static constexpr const char* kFile = "libc.so.6";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_TEST_BROKEN_FUNCTIONS)
};
// A table of a library that is not there, loaded (and failing) apart from the others.
template <const char* File>
struct Missing {
  static constexpr const char* kFile = File;
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_TEST_MORE_FUNCTIONS)
};
constexpr char kAbsent[] = "libpellar-absent.so.1";
constexpr char kAbsentLogged[] = "libpellar-absent-logged.so.1";  // its test loads it first
constexpr char kAbsentUsed[] = "libpellar-absent-used.so.1";
using Absent = Missing<kAbsent>;
using AbsentLogged = Missing<kAbsentLogged>;
using AbsentUsed = Missing<kAbsentUsed>;
struct BothLibc : Joined<Libc, MoreLibc> {};
struct LibcAndAbsentLogged : Joined<Libc, AbsentLogged> {};
struct LibcAndAbsent : Joined<Libc, Absent> {};

TEST(DynlibTest, ATableCallsTheLibrarysFunctions) {
  auto libc = Load<Libc>("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message();
  EXPECT_EQ(libc->getpid(), ::getpid());
  EXPECT_EQ(libc->strlen("four"), 4u);
}

TEST(DynlibTest, AFailedLoadNamesTheLibraryAndWhy) {
  testing::TempDir dir;
  const std::string not_a_library = (dir.path() / "libtext.so.1").string();
  {
    std::ofstream text(not_a_library);
    for (int line = 0; line < 100; ++line) text << "a text where a library was installed\n";
  }
  struct Case {
    Result<Libc> loaded;
    std::string error;
  } cases[] = {
      {Load<Libc>("libpellar-absent.so.1"),
       "could not load libpellar-absent.so.1: cannot open shared object file: No such file or "
       "directory"},
      {Load<Libc>(not_a_library.c_str()),
       "could not load " + not_a_library + ": invalid ELF header"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.loaded) << c.error;
    EXPECT_EQ(c.loaded.error().message(), c.error);
  }
  auto broken = Load<Broken>("libc.so.6");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "could not load libc.so.6: no function pellar_dynlib_test_nowhere");
}

TEST(DynlibTest, TheSharedTableIsLoadedOnceAndSoIsItsFailure) {
  auto first = Loaded<Libc>();
  ASSERT_TRUE(first);
  EXPECT_EQ(*Loaded<Libc>(), *first);
  EXPECT_EQ((*first)->getpid(), ::getpid());

  auto absent = Loaded<Absent>();
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message().starts_with("could not load libpellar-absent.so.1: "));
  EXPECT_EQ(Loaded<Absent>().error().message(), absent.error().message());
}

// The log names a library that fails to load, once, however many uses and tables need it.
TEST(DynlibTest, AFailedLoadIsLoggedOnceAndNamed) {
  ::testing::internal::CaptureStderr();
  auto alone = Loaded<AbsentLogged>();
  auto again = Loaded<AbsentLogged>();
  auto joined = Loaded<LibcAndAbsentLogged>();
  log::Flush();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(alone);
  ASSERT_FALSE(again);
  ASSERT_FALSE(joined);
  const std::string line =
      "could not load libpellar-absent-logged.so.1: cannot open shared object file: No such "
      "file or directory";
  EXPECT_EQ(alone.error().message(), line);
  EXPECT_EQ(joined.error().message(), line);
  const auto first = logged.find(line);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
}

// A table that failed to load, reached where loading is taken as done, ends the process with
// the load's error instead of calling through a null pointer.
TEST(DynlibDeathTest, ATableThatFailedToLoadIsNeverCalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Bound<AbsentUsed>().getppid(), ::testing::ExitedWithCode(1),
              "a library that failed to load was used.*could not load "
              "libpellar-absent-used.so.1: cannot open shared object file");
  EXPECT_EQ(Bound<Libc>().getpid(), ::getpid());
}

TEST(DynlibTest, AJoinedTableHasEveryPartOrTheFirstPartsFailure) {
  auto both = Loaded<BothLibc>();
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ((*both)->getpid(), ::getpid());
  EXPECT_EQ((*both)->getppid(), ::getppid());
  EXPECT_EQ((*both)->strlen, (*Loaded<Libc>())->strlen);  // the part loaded once

  auto partly = Loaded<LibcAndAbsent>();
  ASSERT_FALSE(partly);
  EXPECT_TRUE(partly.error().message().starts_with("could not load libpellar-absent.so.1: "))
      << partly.error().message();
}

}  // namespace
}  // namespace pellar::dynlib
