// Costs of the service link and of the file commands, as ratios within one run:
//   fw_request round trip against a bare socket round trip to the same in-process
//   server (small answer and 1 MiB answer); the relay's road (fw_request_text, what
//   fw_call answers the pages with) against the bare round trip plus the fastest parse
//   and sorted write of the same answer (simdjson's parse and the sorted writer alone,
//   on bytes already in memory), with the tree road (nlohmann parse and dump) beside it
//   for scale; sha256_file_hex of a 100 MiB file against
//   sha256sum on the same file; store write and read (times, for scale).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "fw/fw_request.hpp"
#include "icon/sha256.hpp"
#include "icon/store.hpp"
#include "platform/json_text.hpp"
#include "platform/process.hpp"

namespace {

std::filesystem::path make_temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "ovra-bench-XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

// Answers every connection with the answer of the size asked for in the request's
// method name ("small" or "large"), after reading the request to its end.
class Server {
 public:
  Server() : dir_(make_temp_dir()) {
    small_ =
        R"({"id":"1","jsonrpc":"2.0","result":{"apps":[{"id":1,"name":"firefox","path":"/usr/bin/firefox"}]}})";
    // About 1 MiB of application records, the shape of a large get_firewall_apps answer.
    large_ = R"({"id":"1","jsonrpc":"2.0","result":{"apps":[)";
    for (int i = 0; large_.size() < (1u << 20) - 200; ++i) {
      if (i > 0) large_ += ',';
      large_ += R"({"id":)" + std::to_string(i) + R"(,"name":"app )" + std::to_string(i) +
                R"(","path":"/opt/vendor/app/bin/program)" + std::to_string(i) +
                R"(","verdict":1,"rx_bps":12345.5,"tx_bps":678,"first_seen_ms":1767139200000})";
    }
    large_ += "]}}";
    ::setenv("OVRA_RUN_DIR", dir_.c_str(), 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd_, 128) < 0)
      std::abort();
    thread_ = std::thread([this] { loop(); });
  }
  ~Server() {
    stop_ = true;
    int c = connect_client();
    ::close(c);
    thread_.join();
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  std::string path() const { return (dir_ / "FirewallService").string(); }
  std::size_t large_size() const { return large_.size(); }
  const std::string& answer(bool large) const { return large ? large_ : small_; }

  int connect_client() const {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) std::abort();
    return c;
  }

 private:
  void loop() {
    std::string req;
    char buf[65536];
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (stop_) {
        ::close(c);
        return;
      }
      req.clear();
      ssize_t n;
      while ((n = ::read(c, buf, sizeof buf)) > 0) req.append(buf, static_cast<std::size_t>(n));
      const std::string& answer = req.find("\"large\"") != std::string::npos ? large_ : small_;
      std::string_view rest = answer;
      while (!rest.empty() && (n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL)) > 0)
        rest.remove_prefix(static_cast<std::size_t>(n));
      ::close(c);
    }
  }
  std::filesystem::path dir_;
  std::string small_, large_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Server* server = nullptr;

// The same exchange without the client: connect, write, half-close, read to the end.
void bare_round_trip(const std::string& request, std::string& answer) {
  int c = server->connect_client();
  if (::send(c, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::abort();
  ::shutdown(c, SHUT_WR);
  answer.clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(c, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(c);
}

void BM_FwRequest(benchmark::State& state, const char* method) {
  for (auto _ : state) {
    auto r = ovra::fw::fw_request(method, nlohmann::json::object());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
void BM_BareSocket(benchmark::State& state, const char* method) {
  const std::string request = ovra::fw::build_request(method, nlohmann::json::object());
  std::string answer;
  for (auto _ : state) {
    bare_round_trip(request, answer);
    benchmark::DoNotOptimize(answer);
  }
}
void BM_FwRequestText(benchmark::State& state, const char* method) {
  for (auto _ : state) {
    auto r = ovra::fw::fw_request_text(method, nlohmann::json::object());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
// The answer's parse and sorted write alone, from bytes in memory (the copy of the bytes
// that the parse may pad is part of each round, as a read answer is a fresh buffer).
void BM_ParseSortedWrite(benchmark::State& state, const char* method) {
  const std::string& answer = server->answer(std::string_view(method) == "large");
  for (auto _ : state) {
    std::string bytes = answer;
    auto r = ovra::sorted_json_text(bytes, "error", "result");
    if (!r) state.SkipWithError("the fast road did not take the answer");
    benchmark::DoNotOptimize(r);
  }
}
void BM_TreeParseDump(benchmark::State& state, const char* method) {
  const std::string& answer = server->answer(std::string_view(method) == "large");
  for (auto _ : state) {
    auto r = ovra::fw::reduce_answer(method, answer);
    if (!r) state.SkipWithError(r.error().c_str());
    auto text = ovra::to_json_text(*r);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK_CAPTURE(BM_FwRequest, small, "small")->UseRealTime();
BENCHMARK_CAPTURE(BM_FwRequestText, small, "small")->UseRealTime();
BENCHMARK_CAPTURE(BM_BareSocket, small, "small")->UseRealTime();
BENCHMARK_CAPTURE(BM_FwRequest, large, "large")->UseRealTime();
BENCHMARK_CAPTURE(BM_FwRequestText, large, "large")->UseRealTime();
BENCHMARK_CAPTURE(BM_BareSocket, large, "large")->UseRealTime();
BENCHMARK_CAPTURE(BM_ParseSortedWrite, large, "large")->UseRealTime();
BENCHMARK_CAPTURE(BM_TreeParseDump, large, "large")->UseRealTime();

std::filesystem::path hash_file;
void BM_Sha256File(benchmark::State& state) {
  for (auto _ : state) {
    auto h = ovra::icon::sha256_file_hex(hash_file.string());
    if (!h) state.SkipWithError(h.error().c_str());
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}
void BM_Sha256sum(benchmark::State& state) {
  for (auto _ : state) {
    auto r = ovra::platform::run_captured("/usr/bin/sha256sum", {hash_file.string()});
    if (!r || r->exit_code != 0) state.SkipWithError("sha256sum failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_Sha256File)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256sum)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StoreSet(benchmark::State& state) {
  const std::string value(512, 'v');
  for (auto _ : state)
    if (!ovra::store::store_set_blocking("ovra_bench", value)) state.SkipWithError("store_set failed");
}
void BM_StoreGet(benchmark::State& state) {
  for (auto _ : state) {
    auto r = ovra::store::store_get_blocking("ovra_bench");
    if (!r) state.SkipWithError("store_get failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StoreSet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreGet)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's real time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns[r.benchmark_name()] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto temp = make_temp_dir();
  ::setenv("LOCALAPPDATA", temp.c_str(), 1);
  hash_file = temp / "100MiB.bin";
  {
    std::string chunk(1u << 20, '\0');
    std::mt19937_64 gen(7);
    FILE* f = std::fopen(hash_file.c_str(), "wb");
    for (int i = 0; i < 100; ++i) {
      for (std::size_t k = 0; k + 8 <= chunk.size(); k += 8) {
        uint64_t v = gen();
        std::memcpy(&chunk[k], &v, 8);
      }
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
  }
  Server srv;
  server = &srv;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    if (!reporter.ns.contains(a) || !reporter.ns.contains(b)) return;
    std::printf("ratio %-28s / %-28s = %.2f\n", a, b, reporter.ns[a] / reporter.ns[b]);
  };
  std::printf("\nlarge answer: %zu bytes\n", srv.large_size());
  ratio("BM_FwRequest/small/real_time", "BM_BareSocket/small/real_time");
  ratio("BM_FwRequestText/small/real_time", "BM_BareSocket/small/real_time");
  ratio("BM_FwRequest/large/real_time", "BM_BareSocket/large/real_time");
  ratio("BM_FwRequestText/large/real_time", "BM_BareSocket/large/real_time");
  const char* floor_parts[] = {"BM_BareSocket/large/real_time", "BM_ParseSortedWrite/large/real_time"};
  if (reporter.ns.contains(floor_parts[0]) && reporter.ns.contains(floor_parts[1])) {
    const double floor = reporter.ns[floor_parts[0]] + reporter.ns[floor_parts[1]];
    for (const char* road : {"BM_FwRequestText/large/real_time", "BM_FwRequest/large/real_time"})
      if (reporter.ns.contains(road))
        std::printf("ratio %-28s / (bare + parse and sorted write) = %.2f\n", road,
                    reporter.ns[road] / floor);
  }
  ratio("BM_TreeParseDump/large/real_time", "BM_ParseSortedWrite/large/real_time");
  ratio("BM_Sha256File/min_time:2.000/real_time", "BM_Sha256sum/min_time:2.000/real_time");
  benchmark::Shutdown();
  std::filesystem::remove_all(temp);
  return 0;
}
