# Entry points: `make run` (demo against the simulated service) and `make test` (every suite).
# Both install what is missing first (scripts/setup).
BUILD     ?= build
SANBUILD  ?= build-sanitize
JOBS      ?= $(shell nproc)
WERROR    ?= $(if $(CI),ON,OFF)

# A Node.js that set-up fetched into the project (scripts/node/) comes first for every
# step, also when set-up fetches it during this very run.
export PATH := $(CURDIR)/scripts/node/node_modules/.bin:$(PATH)

.PHONY: all setup build build-host build-sanitize build-sim run test clean

all: build

setup:
	@scripts/setup

build: setup build-host build-sim

build-host:
	cmake -S . -B $(BUILD) -G Ninja -DOVRA_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: build-host
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVRA_SANITIZE=ON \
	  -DOVRA_BUILD_PAGES=OFF -DOVRA_WERROR=$(WERROR) >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)

build-sim:
	npm run build -w sim --silent

run: build
	@scripts/run

test: build build-sanitize
	@scripts/test-all

clean:
	rm -rf $(BUILD) $(SANBUILD) web/dist sim/dist protocol/dist
