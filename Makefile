# The two commands of the README. Both install what is missing first.
BUILD ?= build

.PHONY: run test build

run:
	scripts/run

test:
	scripts/test

build:
	scripts/install-deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)
