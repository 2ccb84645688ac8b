# The two commands of the README: `make run` and `make test`.
BUILD ?= build/release
TEST_BUILD ?= build/test
JOBS ?= $(shell nproc)

.PHONY: deps configure run standins test build clean format stress

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Only what `make run` starts: Pellar, which brings the updater it embeds and the shell
# stand-in beside it; the tests are built by `make test`.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target pellar

run: build
	$(BUILD)/src/cmd/pellar/pellar $(ARGS)

# Every outside service's stand-in on 127.0.0.1, for trying `make run` against them.
standins: configure
	cmake --build $(BUILD) -j $(JOBS) --target pellar pellar_standins
	$(BUILD)/tests/fakes/pellar_standins $(ARGS)

# The suite twice: in the sanitizer build, with clang's check of the lock rules, and in the
# build that `make run` ships, which also builds the benchmarks (without running them).
test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLAR_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS) --target all thread_safety
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLAR_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Both builds' suites five times in a row while every core is kept busy.
stress:
	PELLAR_STRESS=1 bash scripts/install-deps.sh
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLAR_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/stress-test.sh $(TEST_BUILD) $(BUILD)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build
