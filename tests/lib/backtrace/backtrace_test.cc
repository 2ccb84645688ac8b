/*
 * Tests the backtrace helpers. Describe of Capture names each frame by function, file and line
 * from debug information. A frame in the stripped C++ library is named by its dynamic symbol and
 * an offset. CurrentExceptionStack gives the stack where the exception now being handled was
 * thrown, even when a second exception was thrown and caught during its unwinding.
 */
#include "lib/backtrace/backtrace.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/backtrace/thrown_stack.h"

namespace pellar::backtrace {
namespace {

// noinline keeps this function as a frame of its own. line receives the line of the Capture call,
// which the description must name.
[[gnu::noinline]] std::string DescribeHere(int& line) {
  line = __LINE__ + 1;
  return Describe(Capture());
}

TEST(BacktraceTest, NamesTheFunctionsWithTheirFilesAndLines) {
  int line = 0;
  std::string stack = DescribeHere(line);
  // clang's name keeps the return type's ABI tag: "DescribeHere[abi:cxx11](int&)".
  const std::string function = "pellar::backtrace::(anonymous namespace)::DescribeHere";
  EXPECT_TRUE(stack.starts_with(function + "(") || stack.starts_with(function + "[abi:cxx11]("))
      << stack;
  EXPECT_NE(stack.find("backtrace_test.cc:" + std::to_string(line) + "\n"), std::string::npos)
      << stack;
  EXPECT_NE(stack.find("BacktraceTest_NamesTheFunctionsWithTheirFilesAndLines_Test::TestBody()"),
            std::string::npos)
      << stack;
}

TEST(BacktraceTest, NamesFramesWithoutDebugInformationBySymbol) {
  // The C++ library is stripped to its dynamic symbols.
  std::vector<uintptr_t> pcs{reinterpret_cast<uintptr_t>(&std::terminate) + 1};
  // The address is one byte past the start of std::terminate, so the description shows it as the
  // symbol plus 0x1.
  std::string stack = Describe(pcs);
  EXPECT_NE(stack.find("std::terminate()+0x1 in "), std::string::npos) << stack;
  EXPECT_NE(stack.find("libstdc++"), std::string::npos) << stack;
}

// The destructor throws and catches a second exception while the outer one unwinds. The stack
// reported in the catch must still be the outer throw's.
struct ThrowsWhileUnwinding {
  ~ThrowsWhileUnwinding() {
    try {
      throw std::runtime_error("inner");
    } catch (const std::exception&) {
    }
  }
};

// noinline keeps ThrowOuter as the frame at the top of the thrown stack.
[[gnu::noinline]] void ThrowOuter() {
  ThrowsWhileUnwinding guard;
  throw std::logic_error("outer");
}

TEST(BacktraceTest, KnowsWhereTheHandledExceptionWasThrown) {
  try {
    ThrowOuter();
  } catch (const std::logic_error&) {
    std::string stack = Describe(CurrentExceptionStack());
    // rfind at position 0 checks that the description starts with ThrowOuter, the frame that
    // threw.
    EXPECT_EQ(stack.rfind("pellar::backtrace::(anonymous namespace)::ThrowOuter(", 0), 0u) << stack;
  }
  // Thrown inside the C++ library: the stack starts there and goes on through the caller.
  try {
    (void)std::vector<int>().at(3);
  } catch (const std::out_of_range&) {
    std::string stack = Describe(CurrentExceptionStack());
    EXPECT_NE(stack.find("std::vector<int, std::allocator<int> >::at(unsigned long)"),
              std::string::npos)
        << stack;
    EXPECT_NE(stack.find("KnowsWhereTheHandledExceptionWasThrown"), std::string::npos) << stack;
  }
}

}  // namespace
}  // namespace pellar::backtrace
