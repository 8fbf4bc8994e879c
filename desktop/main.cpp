// The desktop program's entry: command line, single instance, language, folders,
// then the UI until it quits, then an optional restart.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/bridge/startup_flow.h"
#include "desktop/entry/command_line.h"
#include "desktop/entry/environment.h"
#include "desktop/entry/session_bus.h"
#include "desktop/entry/start_trace.h"
#include "desktop/instance/socket.h"
#include "desktop/shell/launch_input.h"
#include "desktop/shell/notices.h"
#include "desktop/shell/restart_slot.h"
#include "desktop/ui/launch.h"

using namespace korvane::desktop;

int main(int argc, char** argv) {
  entry::start_mark("main");
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto cl = entry::parse_command_line(args);
  if (cl.license_notices) {
    const std::string_view text = shell::notices_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  // As desktop programs do: the options and out, before any window; an option
  // the program does not take is refused with the same list.
  if (cl.help || cl.unknown) {
    const auto usage = entry::usage_text();
    if (cl.help) {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    }
    std::fprintf(stderr, "korvane-desktop: unknown option '%s'\n", cl.unknown->c_str());
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
  }
  const auto env = entry::process_env();
  const uid_t uid = ::getuid();
  // Before any thread starts: setenv is not safe beside another thread's getenv.
  if (auto bus = entry::idle_session_bus(env, uid)) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);

  shell::LaunchInput input;
  input.link = cl.link;
  input.local_requested = cl.local_requested;

  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";

  // The core runtime comes up first; without it every copy runs as a first copy.
  const bool have_runtime = bridge::core_runtime_available();
  const auto socks = have_runtime ? entry::instance_socket_paths(env, uid, tmp) : std::vector<std::filesystem::path>{};
  if (!socks.empty()) {
    const auto& sock = socks.front();
    auto bound = instance::bind_socket(sock, uid);
    if (bound.status == instance::BindStatus::bound) {
      input.instance_server = std::move(bound.listener);
    } else if (bound.status == instance::BindStatus::in_use) {
      switch (instance::send_request(sock, {cl.link, cl.local_requested}, uid)) {
        case instance::ClientOutcome::accepted: return 0;
        case instance::ClientOutcome::failed: input.instance_unresponsive = true; break;
        case instance::ClientOutcome::gave_up: break;
      }
    }
  }

  input.language = entry::choose_language(cl.german, env);
  input.start_config = entry::start_config(env, input.language, uid, tmp);

  ui::run_ui(argc, argv, std::move(input));

  auto restart = shell::take_restart();
  if (!restart) return 0;
  const std::string failure = shell::exec_restart(*restart, cl.restart_args);
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 1;
}
