#include "core/hostbook/chosen_file.h"

#include <array>

#include "common/text.h"
#include "core/hostbook/json_import.h"
#include "core/hostbook/trust/known_hosts_preview.h"
#include "keys/public_key.h"

namespace korvane::core::hostbook::chosen_file {
namespace {

// The armour lines of the private key files the keys page reads.
constexpr std::array<std::string_view, 6> kPrivateArmour = {
    "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----",
    "-----BEGIN DSA PRIVATE KEY-----",     "-----BEGIN PRIVATE KEY-----",     "-----BEGIN ENCRYPTED PRIVATE KEY-----"};

// Enough lines to tell a file's kind; the rest is not read.
constexpr std::size_t kLinesLooked = 400;

bool public_key_name(std::string_view name) {
  if (name.size() < 5) return false;
  const auto ext = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return ext[0] == '.' && lower(ext[1]) == 'p' && lower(ext[2]) == 'u' && lower(ext[3]) == 'b';
}

}  // namespace

Kind classify(std::string_view file_name, std::string_view text) {
  if (text.find('\0') != std::string_view::npos || !korvane::text::is_valid_utf8(text)) return Kind::not_text;
  for (auto armour : kPrivateArmour)
    if (text.find(armour) != std::string_view::npos) return Kind::private_key;
  std::size_t looked = 0, keys = 0, server_keys = 0;
  while (!text.empty() && looked < kLinesLooked) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    ++looked;
    if (::korvane::keys::parse_public_key_line(line)) ++keys;
    else if (known_hosts::read_line(line).ok) ++server_keys;
  }
  // A file most of whose lines are of one kind is of that kind.
  if (keys >= 2 && 2 * keys > looked) return Kind::several_keys;
  if (server_keys >= 1 && 2 * server_keys > looked) return Kind::known_hosts;
  if (public_key_name(file_name)) return Kind::not_a_key;
  return Kind::ssh_config;
}

asio::awaitable<Result<Kind>> classify_file(std::filesystem::path file) {
  const std::string name = file.filename().string();
  auto read = co_await json_import::read_chosen_text(file, json_import::chosen_file_limit(file));
  auto held = CO_VALUE(read);
  co_return classify(name, held->view());
}

}  // namespace korvane::core::hostbook::chosen_file
