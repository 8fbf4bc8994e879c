#include "desktop/platform/fido.h"

#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace korvane::desktop::platform {
namespace {
std::atomic<bool> available{false};
std::atomic<bool> finished{true};
}  // namespace

void start_fido_probe(const std::string& library) {
  finished = false;
  std::thread([library] {
    available = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr;
    finished = true;
    finished.notify_all();
  }).detach();
}

bool security_keys_available() { return available.load(); }

void wait_for_fido_probe() { finished.wait(false); }

}  // namespace korvane::desktop::platform
