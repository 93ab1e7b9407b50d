// Page origin cost per request: look-up and Brotli decode of the main script (the
// largest entry) against a plain copy of the same bytes, and a fallback answer.
#include <benchmark/benchmark.h>

#include <string>

#include "config/page_table.hpp"

namespace {

std::string largest_script_key() {
  const auto& t = ovra::builtin_page_table();
  std::string key;
  size_t best = 0;
  for (const auto& e : t.entries())
    if (std::string_view(e.key).ends_with(".js") && e.unpacked_size > best) {
      best = e.unpacked_size;
      key = std::string(e.key);
    }
  return key;
}

void BM_ServeMainScript(benchmark::State& state) {
  const auto& t = ovra::builtin_page_table();
  const std::string uri = "ovra://app" + largest_script_key();
  size_t bytes = 0;
  for (auto _ : state) {
    auto a = ovra::serve_page_request(t, uri, "ovra://app");
    bytes = a.body.size();
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["unpacked_bytes"] = static_cast<double>(bytes);
}

void BM_CopyMainScript(benchmark::State& state) {
  // Baseline: a resident copy answered by copying it (what a table of decoded files would do).
  const std::string resident = *ovra::builtin_page_table().get(largest_script_key());
  for (auto _ : state) {
    std::string copy = resident;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * resident.size()));
}

void BM_ServeFallbackToIndex(benchmark::State& state) {
  const auto& t = ovra::builtin_page_table();
  for (auto _ : state) {
    auto a = ovra::serve_page_request(t, "ovra://app/settings/network", "ovra://app");
    benchmark::DoNotOptimize(a);
  }
}

}  // namespace

BENCHMARK(BM_ServeMainScript);
BENCHMARK(BM_CopyMainScript);
BENCHMARK(BM_ServeFallbackToIndex);
BENCHMARK_MAIN();
