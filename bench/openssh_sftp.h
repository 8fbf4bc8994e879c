#pragma once
// OpenSSH's side of the Files page benches: one ControlMaster connection to
// the loopback sshd, then sftp batches through it, each timed whole.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::bench {

class SftpThroughMaster {
public:
  SftpThroughMaster(int port, const std::filesystem::path& key, std::string user) : port_(port), user_(std::move(user)) {
    opts_ = {"-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
             "LogLevel=ERROR", "-o", "BatchMode=yes", "-i", key.string(), "-o", "ControlPath=" + cm_};
    std::vector<std::string> master = {"ssh"};
    master.insert(master.end(), opts_.begin(), opts_.end());
    for (const auto& a : {"-M", "-N", "-o", "ControlMaster=yes", "-p"}) master.push_back(a);
    master.push_back(std::to_string(port_));
    master.push_back(user_ + "@127.0.0.1");
    master_.emplace(master);
    using namespace std::chrono_literals;
    ok_ = testsupport::wait_until([&] { return std::filesystem::exists(cm_); }, 20s, 20ms);
  }
  // Whether the master connection is up.
  bool ok() const { return ok_; }
  // The seconds a batch took, or -1 when sftp failed.
  double run(const std::string& batch) const {
    std::vector<std::string> a = {"sftp", "-q"};
    a.insert(a.end(), opts_.begin(), opts_.end());
    for (const auto& x : {"-o", "ControlMaster=no", "-P"}) a.push_back(x);
    a.push_back(std::to_string(port_));
    a.push_back("-b");
    a.push_back("-");
    a.push_back(user_ + "@127.0.0.1");
    const auto t0 = std::chrono::steady_clock::now();
    using namespace std::chrono_literals;
    auto r = testsupport::run(a, batch, {}, 600s);
    return r.status == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
  }

private:
  int port_;
  std::string user_;
  testsupport::TempDir dir_{"korvane-bench-cm"};
  std::string cm_ = (dir_ / "cm").string();
  std::vector<std::string> opts_;
  std::optional<testsupport::Process> master_;
  bool ok_ = false;
};

}  // namespace korvane::bench
