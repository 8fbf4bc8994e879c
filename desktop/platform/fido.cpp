#include "desktop/platform/fido.h"

#include <dlfcn.h>

#include <atomic>

#include <asio/post.hpp>

#include "common/async/runtime.h"

namespace korvane::desktop::platform {
namespace {
std::atomic<bool> available{false};
std::atomic<bool> finished{true};
}  // namespace

void start_fido_probe(const std::string& library) {
  finished = false;
  auto probe = [library] {
    available = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr;
    finished = true;
    finished.notify_all();
  };
  // Loading the library is slow: it runs on the runtime's blocking pool, whose
  // threads the program's end joins.
  if (auto rt = async::core_runtime()) asio::post((*rt)->pool(), std::move(probe));
  else probe();
}

bool security_keys_available() { return available.load(); }

void wait_for_fido_probe() { finished.wait(false); }

}  // namespace korvane::desktop::platform
