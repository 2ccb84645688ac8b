# The commands of the README: `make run`, `make test` and the others.
BUILD ?= build/release
TEST_BUILD ?= build/test
JOBS ?= $(shell nproc)

.PHONY: deps test-deps configure run standins commands test build clean format stress

# What building and running Pellar need, looked up again only when the list changed: the stamp
# is newer than the script once its packages are in.
RUN_DEPS = $(BUILD)/.deps-run
$(RUN_DEPS): scripts/install-deps.sh
	bash scripts/install-deps.sh run
	mkdir -p $(BUILD) && touch $@
deps: $(RUN_DEPS)

# Configured once: afterwards the build itself configures again when a CMakeLists.txt changes.
$(BUILD)/build.ninja: | $(RUN_DEPS)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure: $(BUILD)/build.ninja

# Only what `make run` starts: Pellar, which brings the updater it embeds and the shell
# stand-in beside it; the tests are built by `make test`.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target pellar

run: build
	$(BUILD)/src/cmd/pellar/pellar $(ARGS)

# COMMANDS.md and SETTINGS.md: the commands as a real start's tables give them and the settings
# as the settings table gives them, from a data folder of its own, written by the program to
# files of their own (start-up may write lines of its own to standard output). Such a run puts
# every outside place of the settings table at a refusing loopback address itself.
commands: build
	home=$$(mktemp -d) && trap 'rm -rf "$$home"' EXIT && \
	  HOME=$$home $(BUILD)/src/cmd/pellar/pellar -commandsFile $$home/list -settingsFile $$home/settings && \
	  mv $$home/list COMMANDS.md && mv $$home/settings SETTINGS.md

# Every outside service's stand-in on 127.0.0.1, for trying `make run` against them. They are
# built with the tests' helpers (GoogleTest) and make their music with ffmpeg: installed once,
# and the build configured again once then, so that it builds what lies below tests/.
STANDIN_DEPS = $(BUILD)/.deps-standins
$(STANDIN_DEPS): scripts/install-deps.sh | $(RUN_DEPS)
	bash scripts/install-deps.sh standins
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	touch $@
standins: $(STANDIN_DEPS)
	cmake --build $(BUILD) -j $(JOBS) --target pellar pellar_standins
	$(BUILD)/tests/fakes/pellar_standins $(ARGS)

# The suite twice: in the sanitizer build, compiled by clang, which checks the lock rules as it
# compiles, and in the build that `make run` ships (g++), which also builds the benchmarks
# (without running them). Both suites run; a failing test is never retried, and the failing
# ones are listed at the end with the log of their output.
SANITIZE_CONFIG = -DCMAKE_BUILD_TYPE=Debug -DPELLAR_SANITIZE=ON \
	-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
test-deps:
	bash scripts/install-deps.sh test

test: test-deps
	cmake -S . -B $(TEST_BUILD) -G Ninja $(SANITIZE_CONFIG)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLAR_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)
	JOBS=$(JOBS) bash scripts/run-suites.sh $(TEST_BUILD) $(BUILD)

# Both builds' suites five times in a row (RUNS) while every core is kept busy; the failing tests
# are listed at the end, then the time taken and the load.
stress:
	PELLAR_STRESS=1 bash scripts/install-deps.sh
	cmake -S . -B $(TEST_BUILD) -G Ninja $(SANITIZE_CONFIG)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/stress-test.sh $(TEST_BUILD) $(BUILD)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build
