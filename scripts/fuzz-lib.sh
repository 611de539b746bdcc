# Shared by scripts/fuzz and scripts/fuzz-hunt.
fuzz_build() {
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build build/fuzz -j "${QUARN_JOBS:-$(nproc)}"
  mkdir -p build/fuzz/artifacts
}
# Without address-space randomisation the coverage a given input reaches is the same on every run
# (pointer values feed the comparison features), which makes a fixed-seed run repeat itself.
fuzz_wrap=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fuzz_wrap=(setarch "$(uname -m)" -R); fi
fuzz_targets() {
  local src
  for src in fuzz/*_fuzz.cpp; do basename "$src" .cpp; done
}
# A scratch corpus for a target: its own seeds plus the seeds of its area (fuzz/corpus/sql seeds
# every sql_*_fuzz). Prints the folder.
fuzz_corpus() {
  local name=$1 work
  work=$(mktemp -d /tmp/quarn-corpus.XXXXXX)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  [ -d "fuzz/corpus/${name%%_*}" ] && cp -r "fuzz/corpus/${name%%_*}/." "$work/"
  echo "$work"
}
fuzz_run() { # name corpus [libFuzzer flags...]
  local name=$1 work=$2 log
  shift 2
  log="build/fuzz/$name.log"
  if ! "${fuzz_wrap[@]}" "build/fuzz/$name" -rss_limit_mb=2048 -print_final_stats=0 -artifact_prefix="build/fuzz/artifacts/$name-" \
       "$@" "$work" >"$log" 2>&1; then
    tail -60 "$log"
    local a
    for a in build/fuzz/artifacts/"$name"-*; do
      [ -f "$a" ] && echo "fuzz: failing input $a (base64: $(base64 -w0 "$a"))" >&2
    done
    echo "fuzz: $name found a failure; once fixed, commit the input to fuzz/corpus/$name/" >&2
    return 1
  fi
}
