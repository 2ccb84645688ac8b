# The two commands of the README: `make run` and `make test`.
BUILD ?= build/release
TEST_BUILD ?= build/test
JOBS ?= $(shell nproc)

.PHONY: deps run test build clean format

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLAR_BENCHMARKS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/cmd/pellar/pellar $(ARGS)

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLAR_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure --repeat until-pass:2 -j $(JOBS)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build
