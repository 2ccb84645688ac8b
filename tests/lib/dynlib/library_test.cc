// Tables bound from the system's C library, from a library that is not there, from a file
// that is no library, and naming a function that no library has.

#include "lib/dynlib/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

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
struct Absent {
  static constexpr const char* kFile = "libpellar-absent.so.1";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_TEST_MORE_FUNCTIONS)
};
struct BothLibc : Joined<Libc, MoreLibc> {};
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
  auto first = Shared<Libc>();
  ASSERT_TRUE(first);
  EXPECT_EQ(*Shared<Libc>(), *first);
  EXPECT_EQ((*first)->getpid(), ::getpid());

  auto absent = Shared<Absent>();
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message().starts_with("could not load libpellar-absent.so.1: "));
  EXPECT_EQ(Shared<Absent>().error().message(), absent.error().message());
}

TEST(DynlibTest, AJoinedTableHasEveryPartOrTheFirstPartsFailure) {
  auto both = Shared<BothLibc>();
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ((*both)->getpid(), ::getpid());
  EXPECT_EQ((*both)->getppid(), ::getppid());
  EXPECT_EQ((*both)->strlen, (*Shared<Libc>())->strlen);  // the part loaded once

  auto partly = Shared<LibcAndAbsent>();
  ASSERT_FALSE(partly);
  EXPECT_TRUE(partly.error().message().starts_with("could not load libpellar-absent.so.1: "))
      << partly.error().message();
}

}  // namespace
}  // namespace pellar::dynlib
