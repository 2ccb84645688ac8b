/*
 * Tests ProcessInstance, a holder meant for constinit statics. Its first Make runs the factory,
 * and every later Make returns that first outcome, success or failure, without calling its own
 * factory. Threads racing on the first Make share a single build. Each test uses its own
 * function-local static, so no state carries over between tests.
 */
#include "lib/utils/process_instance.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pellar::utils {
namespace {

struct Thing {
  int value = 0;
};

// Being trivially destructible, a static instance registers no destructor to run at process exit.
static_assert(std::is_trivially_destructible_v<ProcessInstance<Thing>>,
              "a process instance must run nothing at exit");

TEST(ProcessInstanceTest, TheFirstMakeBuildsAndLaterOnesReturnIt) {
  constinit static ProcessInstance<Thing> instance;
  EXPECT_EQ(instance.Get(), nullptr);
  Result<Thing*> first = instance.Make([] { return std::make_unique<Thing>(Thing{7}); });
  ASSERT_TRUE(first);
  int later_makes = 0;
  Result<Thing*> second = instance.Make([&] {
    ++later_makes;
    return std::make_unique<Thing>(Thing{8});
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ((*second)->value, 7);
  EXPECT_EQ(instance.Get(), *first);
  EXPECT_EQ(later_makes, 0);
}

TEST(ProcessInstanceTest, AFailedFirstMakeIsTheOutcomeForGood) {
  constinit static ProcessInstance<Thing> instance;
  Result<Thing*> failed = instance.Make(
      []() -> Result<std::unique_ptr<Thing>> { return Fail("no room", ErrorCode::kClosed); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no room");
  Result<Thing*> again =
      instance.Make([]() -> Result<std::unique_ptr<Thing>> { return std::make_unique<Thing>(); });
  ASSERT_FALSE(again);
  // The second call gets the stored first error back, code included, instead of trying a new
  // build.
  EXPECT_TRUE(again.error().is(ErrorCode::kClosed));
  EXPECT_EQ(instance.Get(), nullptr);
}

TEST(ProcessInstanceTest, ThreadsMakingAtOnceShareOneInstance) {
  constinit static ProcessInstance<Thing> instance;
  std::atomic<int> makes = 0;
  std::vector<Thing*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      got[i] = *instance.Make([&] {
        ++makes;
        return std::make_unique<Thing>();
      });
    });
  }
  for (std::thread& t : threads) t.join();
  // Eight threads call Make at once, yet only one factory runs, and every thread receives its
  // object.
  EXPECT_EQ(makes, 1);
  for (Thing* thing : got) EXPECT_EQ(thing, instance.Get());
}

}  // namespace
}  // namespace pellar::utils
