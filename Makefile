# The two everyday commands. Both install the Debian packages that are missing first.
#   make run    build and start Vellumark
#   make test   build and run every test (unit, web engine, desktop on a virtual X server)

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test format check-format bench package clean

# The project's C++ sources, as git knows them.
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vellumark

test: CMAKE_FLAGS += -DVELLUMARK_WERROR=ON
test: build check-format
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 600

# Formats the C++ sources in place with the tree's .clang-format.
format: deps
	@clang-format -i $(CXX_SOURCES)

# Fails on C++ that `make format` would change.
check-format: deps
	@clang-format --dry-run --Werror $(CXX_SOURCES) || { echo "C++ sources are not formatted: run make format" >&2; exit 1; }

bench: build
	@bench/run-all $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
