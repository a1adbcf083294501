# The front door. Each target installs what it needs and lacks (and says what), configures and
# builds what it needs, then does its work:
#   make run       the program only: build it and start it
#   make test      every test: unit, black-box and page
#   make bench     the benchmarks
#   make install   the program into $(PREFIX) (/usr/local unless given; DESTDIR is honoured)
#   make deb       a Debian package, quillmere_<version>_<arch>.deb, in this folder, checked
#                  with lintian; ARCH=arm64 makes the arm64 one on an amd64 machine
#   make test-arm64  cross-build for arm64 and run the unit and black-box tests under qemu-user
#   make windows   quillmere.exe for Windows x64 and its download,
#                  quillmere-<version>-windows-x64.zip, in this folder
#   make test-windows  cross-build for Windows and run the unit, black-box and page tests under wine
#   make clean     remove the build folders and the packages
# and for CI: make test-asan, make test-tsan, make fuzz (FUZZ_SECONDS each target).
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
ARM64_BUILD ?= build-arm64
WINDOWS_BUILD ?= build-windows
FUZZ_SECONDS ?= 60
JOBS        ?= 2
PREFIX      ?= /usr/local
HOST_ARCH   := $(shell dpkg --print-architecture 2>/dev/null || echo amd64)
ARCH        ?= $(HOST_ARCH)

.PHONY: run test bench install deb program build deps build-asan test-asan test-tsan fuzz clean \
        program-arm64 build-arm64 test-arm64 unsupported-arch windows build-windows test-windows

# Node.js 20 for the tests, where scripts/install-deps had to bring its own (Debian 12 has 18).
export PATH := $(CURDIR)/scripts/node/node_modules/.bin:$(PATH)

# A new build folder is configured without the tests, so that `make run` needs no test
# libraries; `make test` and `make bench` switch on what they need.
program:
	@scripts/install-deps run
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF
	cmake --build $(BUILD) -j$(JOBS) --target quillmere

run: program
	./$(BUILD)/quillmere

build:
	@scripts/install-deps test
	cmake -S . -B $(BUILD) -DQUILLMERE_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure

bench:
	@scripts/install-deps bench
	cmake -S . -B $(BUILD) -DQUILLMERE_TESTS=ON -DQUILLMERE_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	./$(BUILD)/bench/engine_bench
	./$(BUILD)/bench/pqc_bench
	./$(BUILD)/bench/pool_scaling
	./$(BUILD)/bench/stream_pool
	QUILLMERE_BIN=$(BUILD)/quillmere bench/runs.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/scaling.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/streams.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/small_runs.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/serving.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/faults.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/trickle.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/connections.sh
	QUILLMERE_BIN=$(BUILD)/quillmere node bench/page_live.mjs

# Through sudo only when the destination cannot be written as it is.
install: program
	@dest="$(DESTDIR)$(PREFIX)"; while [ ! -e "$$dest" ]; do dest=$$(dirname "$$dest"); done; \
	sudo=""; [ -w "$$dest" ] || { sudo="sudo"; echo "install: $(DESTDIR)$(PREFIX) needs root, using sudo"; }; \
	$$sudo env DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The package of this machine's architecture comes from the program's build folder; an arm64
# one from the cross build's, with dpkg-shlibdeps told the architecture it reads libraries for.
ifeq ($(ARCH),$(HOST_ARCH))
DEB_BUILD := $(BUILD)
DEB_PROGRAM := program
DEB_ENV :=
else ifeq ($(ARCH),arm64)
DEB_BUILD := $(ARM64_BUILD)
DEB_PROGRAM := program-arm64
DEB_ENV := DEB_HOST_ARCH=arm64 CC=aarch64-linux-gnu-gcc
else
DEB_BUILD := unsupported
DEB_PROGRAM := unsupported-arch
endif

unsupported-arch:
	@echo "make deb: ARCH=$(ARCH) is not one this machine can build; use ARCH=$(HOST_ARCH) or ARCH=arm64" >&2
	@exit 1

deb: $(DEB_PROGRAM)
	@scripts/install-deps $(if $(filter $(HOST_ARCH),$(ARCH)),deb,deb-$(ARCH))
	rm -rf $(DEB_BUILD)/package
	cd $(DEB_BUILD) && $(DEB_ENV) cpack -G DEB -B "$(CURDIR)/$(DEB_BUILD)/package"
	cp $(DEB_BUILD)/package/quillmere_*_$(ARCH).deb .
	@deb=$$(cd $(DEB_BUILD)/package && ls quillmere_*_$(ARCH).deb); \
	echo "lintian $$deb:"; lintian --fail-on error "$$deb" && \
	echo "made $$deb; install it with: sudo apt install ./$$deb"

# What the tests need; the sanitizer builds need nothing more.
deps:
	@scripts/install-deps test

# Unit and black-box tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_SANITIZE=ON -DQUILLMERE_TESTS=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -L 'unit|blackbox'

# The unit tests again with ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_TSAN=ON -DQUILLMERE_TESTS=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -L unit

# arm64: the program and its tests cross-built with Debian's aarch64 toolchain; the tests run
# here under qemu-user (scripts/run-arm64). A new folder is configured as `program` does, and
# test-arm64 switches the tests on.
program-arm64:
	@scripts/install-deps arm64
	@test -f $(ARM64_BUILD)/CMakeCache.txt || cmake -S . -B $(ARM64_BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DQUILLMERE_TESTS=OFF
	cmake --build $(ARM64_BUILD) -j$(JOBS) --target quillmere

build-arm64:
	@scripts/install-deps test-arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DQUILLMERE_TESTS=ON
	cmake --build $(ARM64_BUILD) -j$(JOBS)

# The unit tests and the black-box files that tests/CMakeLists.txt lists for emulation.
test-arm64: build-arm64
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -L 'unit|blackbox'

# Windows x64: cross-built with Debian's mingw-w64, against OpenSSL, nghttp2 (and for the tests
# zlib and GoogleTest) built from Debian's source packages into $(WINDOWS_BUILD)/deps by
# scripts/windows-deps, and Boost's headers through a folder that holds only boost/. The tests run
# here under wine (scripts/run-windows), in a wine prefix of the build folder.
WINDOWS_DIR = $(abspath $(WINDOWS_BUILD))
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQUILLMERE_WINDOWS_DEPS=$(WINDOWS_DIR)/deps/prefix -DQUILLMERE_BOOST_INCLUDE=$(WINDOWS_DIR)/boost-include
WINESERVER = $(firstword $(wildcard /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver) wineserver)

windows:
	@scripts/install-deps windows
	@scripts/windows-deps $(WINDOWS_BUILD) run
	@mkdir -p $(WINDOWS_BUILD)/boost-include && ln -sfn /usr/include/boost $(WINDOWS_BUILD)/boost-include/boost
	@test -f $(WINDOWS_BUILD)/CMakeCache.txt || cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_CMAKE) -DQUILLMERE_TESTS=OFF
	cmake --build $(WINDOWS_BUILD) -j$(JOBS) --target quillmere windows_zip
	cp $(WINDOWS_BUILD)/quillmere-*-windows-x64.zip .
	@echo "made $(WINDOWS_BUILD)/quillmere.exe and $$(cd $(WINDOWS_BUILD) && ls quillmere-*-windows-x64.zip)"

# The wine prefix is made before the build, which already runs the unit tests to list them.
build-windows:
	@scripts/install-deps test-windows
	@scripts/windows-deps $(WINDOWS_BUILD) test
	@mkdir -p $(WINDOWS_BUILD)/boost-include && ln -sfn /usr/include/boost $(WINDOWS_BUILD)/boost-include/boost
	@test -f $(WINDOWS_BUILD)/wine/system.reg || { scripts/run-windows $(WINDOWS_DIR)/wine wineboot --init 2>/dev/null && \
	    WINEPREFIX=$(WINDOWS_DIR)/wine $(WINESERVER) -w; }
	cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_CMAKE) -DQUILLMERE_TESTS=ON
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

# The unit tests and the checks of the Windows program side by side, then the black-box files that
# tests/CMakeLists.txt lists for emulation and the page test of a whole run one at a time: each of
# those ends wine's server for the prefix and starts its own in its network namespace, which
# would end the unit tests' programs too. Wine's server is ended last, whatever the outcome.
# Under wine, about one run of the whole unit set in twenty loses one test's program to wine
# itself: it ends at once with no output, or dies of a segmentation fault; so a unit test that
# fails is run again, up to three times in all, and only one that fails every time fails here.
# The same tests run once, natively, under the sanitizers and under qemu.
test-windows: build-windows
	@status=0; ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -L 'unit|windows' -j$(JOBS) \
	    --repeat until-pass:3 || status=$$?; \
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -L 'blackbox|page' || status=$$?; \
	WINEPREFIX=$(WINDOWS_DIR)/wine $(WINESERVER) -k 2>/dev/null; exit $$status

# The libFuzzer targets (clang), FUZZ_SECONDS each.
fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(ARM64_BUILD) $(WINDOWS_BUILD) \
	    quillmere_*.deb quillmere-*-windows-x64.zip
