#pragma once
// The probe's connection: connect, check the host key, sign in; the started
// client, or null after printing why. Other probes (sftpprobe) share it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>

#include "ssh/proto/connection.h"
#include "tools/sshprobe/probe.h"

namespace korvane::sshprobe {

asio::awaitable<std::shared_ptr<ssh::proto::Client>> sign_in(const Options& o);

}  // namespace korvane::sshprobe
