#pragma once
// The settings pages' reads and changes of the stored settings: device-local
// ones (font size, appearance, language, start view, multiplexer discovery)
// in local.bin, portable ones (cursor, scrollback, hidden files, new shell) in
// the vault document.
// Each change loads, sets one value and writes back under the host book's
// lock; the vault's own rules refuse a value out of range.
#include <cstddef>  // before asio

#include <cstdint>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "vault/records/settings.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::hostbook::settings_calls {

struct TerminalValues {
  std::uint8_t font_size = 13;
  vault::records::Appearance appearance = vault::records::Appearance::dark;
  vault::records::CursorStyle cursor = vault::records::CursorStyle::block;
  std::uint32_t scrollback_lines = 10000;
  bool cursor_blink = false;  // device-local: how this screen shows the cursor
  vault::records::BellMode bell = vault::records::BellMode::visual;
  bool operator==(const TerminalValues&) const = default;
};

struct GeneralValues {
  vault::records::LanguageChoice language = vault::records::LanguageChoice::system;
  bool restore_tabs = true;  // the start view: the last tabs, else the host list
  bool show_hidden = false;
  bool new_shell = true;  // a new shell after a plain terminal reconnects
  vault::records::MuxDiscovery mux_discovery = vault::records::MuxDiscovery::always;  // device-local
  bool mux_control_mode = true;  // device-local; off: tmux sessions in an ordinary terminal
  bool operator==(const GeneralValues&) const = default;
};

asio::awaitable<Result<TerminalValues>> terminal_values(HostBook& book);
asio::awaitable<Result<void>> set_font_size(HostBook& book, std::uint8_t size);
asio::awaitable<Result<void>> set_appearance(HostBook& book, vault::records::Appearance appearance);
asio::awaitable<Result<void>> set_cursor_style(HostBook& book, vault::records::CursorStyle style);
asio::awaitable<Result<void>> set_scrollback_lines(HostBook& book, std::uint32_t lines);
asio::awaitable<Result<void>> set_cursor_blink(HostBook& book, bool blink);

asio::awaitable<Result<GeneralValues>> general_values(HostBook& book);
// Each answers with the values as stored afterwards.
asio::awaitable<Result<GeneralValues>> set_language(HostBook& book, vault::records::LanguageChoice language);
asio::awaitable<Result<GeneralValues>> set_restore_tabs(HostBook& book, bool restore);
asio::awaitable<Result<GeneralValues>> set_show_hidden(HostBook& book, bool show);
asio::awaitable<Result<GeneralValues>> set_new_shell(HostBook& book, bool on);
asio::awaitable<Result<GeneralValues>> set_mux_discovery(HostBook& book, vault::records::MuxDiscovery mode);

}  // namespace korvane::core::hostbook::settings_calls
