#pragma once
// The root maps of the vault document. Root names are written here only; a
// record form finds its root through RootOf<T> (records_access.h).
#include <array>
#include <string_view>

namespace korvane::vault::doc::roots {
inline constexpr std::string_view meta = "meta";
inline constexpr std::string_view hosts = "hosts";
inline constexpr std::string_view groups = "groups";
inline constexpr std::string_view tags = "tags";
inline constexpr std::string_view tunnels = "tunnels";
inline constexpr std::string_view snippets = "snippets";
inline constexpr std::string_view known_hosts = "known_hosts";
inline constexpr std::string_view keys = "keys";
inline constexpr std::string_view certificates = "certificates";
inline constexpr std::string_view devices = "devices";
inline constexpr std::string_view key_deployments = "key_deployments";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view access = "access";
inline constexpr std::string_view tombstones = "tombstones";
inline constexpr std::string_view sessions = "sessions";
}  // namespace korvane::vault::doc::roots

namespace korvane::vault::doc {
// Every root, in the order a new document obtains them.
inline constexpr std::array<std::string_view, 15> kRootOrder = {
    roots::meta,     roots::hosts,   roots::groups,          roots::tags,     roots::tunnels,
    roots::snippets, roots::known_hosts, roots::keys,        roots::certificates, roots::devices,
    roots::key_deployments, roots::settings, roots::access, roots::tombstones, roots::sessions};
}  // namespace korvane::vault::doc
