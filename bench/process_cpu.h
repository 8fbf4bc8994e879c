#pragma once
// CPU seconds spent by threads of this process, by another process, or by a
// process and every process below it (a server and its per-connection
// children), read from the thread clocks and /proc.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane::bench {

// CPU seconds of this process's threads given, or of another process.
inline double thread_cpu(const std::vector<pthread_t>& threads) {
  double sum = 0;
  for (auto t : threads) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t, &id) == 0 && clock_gettime(id, &ts) == 0) sum += double(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  return sum;
}
inline double process_cpu(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::strtod(field.c_str(), nullptr);
    if (i == 15) {
      stime = std::strtod(field.c_str(), nullptr);
      break;
    }
  }
  return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of a process and every process below it (sshd and its
// per-connection children).
inline double tree_cpu(int root) {
  std::unordered_map<int, int> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::atoi(name.c_str())] = ppid;
  }
  double sum = 0;
  for (const auto& [pid, pp] : parent) {
    for (int up = pid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up == root) {
        sum += process_cpu(pid);
        break;
      }
    }
  }
  return sum;
}

}  // namespace korvane::bench
