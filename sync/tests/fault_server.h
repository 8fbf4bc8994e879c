#pragma once
// The small python WebDAV server with the faults real servers show
// (fault_dav.py): its port, the requests it saw, and the status a "/switch/"
// share answers every request with from now on (none: it serves again).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "sync/storage/webdav.h"
#include "testsupport/testsupport.h"

namespace korvane::sync::test {

class FaultServer {
public:
  FaultServer() {
    namespace ts = korvane::testsupport;
    ts::Process::Options o;
    o.stdout_path = dir_.path() / "port";
    o.stderr_path = dir_.path() / "stderr";
    proc_ = ts::Process({"python3", KORVANE_SOURCE_DIR "/sync/tests/fault_dav.py", (dir_.path() / "requests").string()}, o);
    ts::wait_until([&] { return ts::read_file(dir_.path() / "port").find('\n') != std::string::npos; },
                   std::chrono::milliseconds(10000));
    port_ = std::atoi(ts::read_file(dir_.path() / "port").c_str());
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string requests() const { return korvane::testsupport::read_file(dir_.path() / "requests"); }
  int port() const { return port_; }
  void answer_with(std::optional<int> status) {
    const auto flag = dir_.path() / "requests.status";
    if (status) korvane::testsupport::write_file(flag, std::to_string(*status));
    else std::filesystem::remove(flag);
  }

  // A WebDAV back end on one of its shares ("/switch/", "/slow/", ...).
  storage::StorageResult<std::shared_ptr<storage::WebDavBackend>> open(const std::string& path,
                                                                        storage::WebDavTarget* target = nullptr) const {
    storage::WebDavTarget t;
    t.url = url(path);
    t.user = "u";
    t.allow_http = true;
    if (target) *target = t;
    return storage::WebDavBackend::open_now(t, SecretString("p"), std::chrono::seconds(60));
  }

private:
  korvane::testsupport::TempDir dir_{"korvane-faultdav"};
  korvane::testsupport::Process proc_;
  int port_ = 0;
};

}  // namespace korvane::sync::test
