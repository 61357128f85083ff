# Two entry points for a fresh clone:
#   make run   builds and runs the roundtrip program (writes test.xml here)
#   make test  configures, builds and runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all configure build run test install clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target roundtrip
	./$(BUILD)/app/roundtrip

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# PREFIX=DIR installs there instead of CMAKE_INSTALL_PREFIX.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD)
