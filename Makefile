# The two commands of the README. Both install what is missing first. `make package` builds
# the Debian package in $(BUILD)/packages.
BUILD ?= build

.PHONY: run test build package

run:
	scripts/run

test:
	scripts/test

build:
	scripts/install-deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)

package: build
	cd $(BUILD) && cpack
