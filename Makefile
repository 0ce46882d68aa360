# The two entry points of the README: `make run` and `make test`. Both install what is
# missing, configure and build first.
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)

ifeq ($(CI),true)
CI_FLAGS = -DQM_WERROR=ON
endif

.PHONY: all setup configure interface build test e2e fuzz run release bench format clean

all: build

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON $(CI_FLAGS)

# The executable embeds interface/dist, so the interface is built before it.
interface: setup
	cd interface && npm run build

build: configure interface
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd interface && npm run check
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the end-to-end tests of the real window (also part of `make test`).
e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -R '^e2e_'

# A long run of the command fuzz test (`make test` runs a few thousand calls). The seed and the
# number of calls come from QM_FUZZ_SEED and QM_FUZZ_CALLS; a failure names both.
fuzz: build
	QM_FUZZ_CALLS=$${QM_FUZZ_CALLS:-200000} ./$(BUILD)/tests/qm_tests --gtest_filter='CommandFuzz.*'

release: setup interface
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Generates the large ledgers (bench/data/) when missing and prints the benchmark table.
bench: setup interface
	RELEASE_BUILD=$(RELEASE_BUILD) JOBS=$(JOBS) bash bench/run.sh

# Builds the program alone (no tests, no benchmarks) and starts it.
run: setup interface
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target quillmarsh
	./$(RELEASE_BUILD)/quillmarsh

format:
	find src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i
	cd interface && npm run format

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD)
