/*
 * Runs an accessibility bus beside a given session bus and reads what the programs on it expose.
 * The constructor starts the launcher, wait_ready polls until that bus has an address, and read
 * asks for the address afresh, connects to it and walks the tree from the registry's root. Errors
 * from sdbus on the way are turned into text, so callers of read get an error value instead of an
 * exception.
 */
#include "desktop/tests/acceptance/accessibility_bus.h"

#include <sys/stat.h>

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <thread>

#include "common/result.h"

namespace korvane::acceptance {
namespace ts = testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// A tree far larger than the window's: the walk stops there rather than run on.
constexpr std::size_t kMostNodes = 20000;
constexpr int kDeepest = 80;

using Child = sdbus::Struct<std::string, sdbus::ObjectPath>;

// Appends to `out` with node and children calling each other, a parent before its children;
// `depth` alone records the nesting.
struct Walk {
  sdbus::IConnection& bus;
  std::vector<AccessibleNode>& out;

  void node(const std::string& dest, const std::string& path, int depth) {
    // Both limits cut the tree short without an error: a node at depth 80 is still recorded, its
    // children at 81 are not.
    if (out.size() >= kMostNodes || depth > kDeepest) return;
    auto p = sdbus::createProxy(bus, dest, path);
    AccessibleNode n;
    n.depth = depth;
    p->callMethod("GetRoleName").onInterface(kAccessible).withTimeout(10s).storeResultsTo(n.role);
    n.name = p->getProperty("Name").onInterface(kAccessible).get<std::string>();
    n.description = p->getProperty("Description").onInterface(kAccessible).get<std::string>();
    out.push_back(std::move(n));
    children(*p, depth + 1);
  }

  void children(sdbus::IProxy& p, int depth) {
    std::vector<Child> kids;
    p.callMethod("GetChildren").onInterface(kAccessible).withTimeout(10s).storeResultsTo(kids);
    for (const auto& k : kids) {
      const std::string& path = k.get<1>();
      // AT-SPI's null object stands for "no accessible", so there is nothing to ask it.
      if (path == "/org/a11y/atspi/null") continue;
      // Each child brings its own bus name, as it can live in another process than its parent: the
      // applications under the registry's root do.
      node(k.get<0>(), path, depth);
    }
  }
};

// The accessibility bus is separate from the session bus, which only hands out its address.
std::expected<std::string, std::string> a11y_address(const std::string& session_address) {
  try {
    auto session = sdbus::createSessionBusConnectionWithAddress(session_address);
    auto bus = sdbus::createProxy(*session, "org.a11y.Bus", "/org/a11y/bus");
    std::string address;
    bus->callMethod("GetAddress").onInterface("org.a11y.Bus").withTimeout(5s).storeResultsTo(address);
    return address;
  } catch (const sdbus::Error& e) {
    return std::unexpected(e.getName() + ": " + e.getMessage());
  }
}

}  // namespace

bool AccessibilityBus::available() { return ts::find_program(kLauncher) && ts::find_program(kRegistry); }

AccessibilityBus::AccessibilityBus(const ts::DbusSession& session) : session_address_(session.address()) {
  const auto runtime = dir_ / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ts::Process::Options o;
  // Its own runtime folder: the bus's socket never lands in a folder another run shares.
  o.env = {"DBUS_SESSION_BUS_ADDRESS=" + session_address_, "XDG_RUNTIME_DIR=" + runtime.string(),
           "HOME=" + dir_.path().string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string()};
  o.stdout_path = dir_ / "launcher.log";
  o.dies_with_starter = true;
  launcher_ = ts::Process({kLauncher, "--launch-immediately"}, o);
}

// Members go in reverse order of declaration: launcher_ before dir_, the folder that holds its
// runtime files and log.
AccessibilityBus::~AccessibilityBus() = default;

// The deadline is checked between tries only: a zero timeout returns false without a try, and a
// call that hangs can overrun it by its own 5 s.
bool AccessibilityBus::wait_ready(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The launcher takes its name on the bus once the accessibility bus runs;
  // each try is one call that fails at once until then.
  while (std::chrono::steady_clock::now() < until) {
    if (a11y_address(session_address_)) return true;
    if (!launcher_.running()) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> AccessibilityBus::program_env() const {
  // Qt puts its tree on the bus only for a screen reader the desktop reports;
  // this makes it do so always.
  return {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"};
}

std::expected<std::vector<AccessibleNode>, std::string> AccessibilityBus::read() const {
  const auto address = TRY(a11y_address(session_address_));
  std::vector<AccessibleNode> out;
  try {
    auto bus = sdbus::createSessionBusConnectionWithAddress(address);
    Walk walk{*bus, out};
    auto root = sdbus::createProxy(*bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
    // The registry's root is not recorded itself, which puts the applications at depth 0. An error
    // at any node drops the nodes read so far and fails the whole read.
    walk.children(*root, 0);
  } catch (const sdbus::Error& e) {
    return std::unexpected(e.getName() + ": " + e.getMessage());
  }
  return out;
}

std::string AccessibilityBus::log() const { return ts::read_file(dir_ / "launcher.log"); }

}  // namespace korvane::acceptance
