# The front door. Each target installs what it needs and lacks (and says what), configures and
# builds what it needs, then does its work:
#   make run       the program only: build it and start it
#   make test      every test: unit, black-box and page
#   make bench     the benchmarks
#   make install   the program into $(PREFIX) (/usr/local unless given; DESTDIR is honoured)
#   make deb       a Debian package, quillmere_<version>_<arch>.deb, in this folder
#   make clean     remove the build folders and the package
# and for CI: make test-asan, make test-tsan, make fuzz (FUZZ_SECONDS each target).
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= 2
PREFIX      ?= /usr/local

.PHONY: run test bench install deb program build deps build-asan test-asan test-tsan fuzz clean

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
	QUILLMERE_BIN=$(BUILD)/quillmere bench/runs.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/serving.sh
	QUILLMERE_BIN=$(BUILD)/quillmere bench/faults.sh
	QUILLMERE_BIN=$(BUILD)/quillmere node bench/page_live.mjs

# Through sudo only when the destination cannot be written as it is.
install: program
	@dest="$(DESTDIR)$(PREFIX)"; while [ ! -e "$$dest" ]; do dest=$$(dirname "$$dest"); done; \
	sudo=""; [ -w "$$dest" ] || { sudo="sudo"; echo "install: $(DESTDIR)$(PREFIX) needs root, using sudo"; }; \
	$$sudo env DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: program
	@scripts/install-deps deb
	cd $(BUILD) && cpack -G DEB -B "$(CURDIR)/$(BUILD)/package"
	cp $(BUILD)/package/quillmere_*.deb .
	@echo "made $$(ls quillmere_*.deb); install it with: sudo apt install ./$$(ls quillmere_*.deb)"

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

# The libFuzzer targets (clang), FUZZ_SECONDS each.
fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) quillmere_*.deb
