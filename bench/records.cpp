// links: korvane_vault nlohmann_json::nlohmann_json
// Figures of the device-local file body reader on 16 MiB of content:
//   records_blob16m_peak_ratio   resident memory added while decoding / 16 MiB
//   records_blob16m_decode_ratio our decode time / nlohmann::json::parse into a DOM
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/records/blob.h"

namespace {

constexpr std::size_t kContent = 16u << 20;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::char_traits<char>::length(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return -1;
}

std::string make_body() {
  korvane::vault::Bytes content(kContent);
  std::uint32_t x = 0x12345678;
  for (auto& b : content) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return korvane::vault::records::Blob::serialize("workspace.json", content);
}

// In a child, so that nothing else of this process's history counts: the
// peak is reset, the decode runs, and the growth of the peak over the
// resident size before it is reported back through a pipe.
double peak_ratio(const std::string& body) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long before = status_kib("VmRSS:");
    auto blob = korvane::vault::records::Blob::deserialize(body);
    long peak = status_kib("VmHWM:");
    double ratio = blob && blob->data.size() == kContent ? (peak - before) * 1024.0 / kContent : -1;
    if (write(fd[1], &ratio, sizeof ratio) != sizeof ratio) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  double ratio = -1;
  if (read(fd[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ratio;
}

template <class F>
double best_seconds(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](std::string_view name) { return name.substr(0, prefix.size()) == prefix || prefix.empty(); };
  const std::string body = make_body();
  if (wants("records_blob16m_peak_ratio")) std::printf("records_blob16m_peak_ratio: %.3f\n", peak_ratio(body));
  if (wants("records_blob16m_decode_ratio")) {
    std::size_t sink = 0;
    double ours = best_seconds(5, [&] {
      auto blob = korvane::vault::records::Blob::deserialize(body);
      sink += blob ? blob->data.size() : 0;
    });
    double dom = best_seconds(3, [&] {
      auto j = nlohmann::json::parse(body);
      sink += j["data"].size();
    });
    std::printf("records_blob16m_decode_ratio: %.3f\n", ours / dom);
    std::fprintf(stderr, "decode %.3f s, nlohmann DOM %.3f s (%zu)\n", ours, dom, sink);
  }
  return 0;
}
