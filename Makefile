# The two commands of the README, and the package. Each installs what is missing first.
# `make package` installs only what building the Debian package needs, builds only what the
# package holds (no test) and leaves the package, velmar_<version>_amd64.deb, in $(BUILD).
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

package:
	scripts/install-deps --package
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) --target velmar_package_contents
	cd $(BUILD) && cpack
