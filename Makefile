# The two everyday commands. Both install the Debian packages that are missing first.
#   make run    build and start Vellumark
#   make test   build and run every test (unit, web engine, desktop on a virtual X server)

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench package clean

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
test: build
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 600

bench: build
	@bench/run-all $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
