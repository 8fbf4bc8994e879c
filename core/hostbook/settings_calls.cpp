/*
 * Reads and writes single settings that are spread over two stores, the device-local record and
 * the portable one. A setter names its field by member pointer, and the record type in that
 * pointer picks the store at compile time. The general setters answer with all general values,
 * read back in a second vault job; the terminal setters answer only whether the write succeeded.
 */
#include "core/hostbook/settings_calls.h"

#include <type_traits>
#include <utility>

#include "core/hostbook/host_book.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook::settings_calls {

namespace {
namespace ops = vault::ops::settings;
using vault::records::LocalSettings;
using vault::records::Settings;

// Both stores are read in one job, and a failure of either fails the whole answer. The values are
// given by position and alternate between the stores, so a new field must be placed in the order
// of GeneralValues.
vault::VaultResult<GeneralValues> read_general(vault::storage::Storage& s) {
  auto local = TRY(ops::load_local(s));
  auto portable = TRY(ops::read_settings(s));
  return GeneralValues{local.general_language, local.general_restore_tabs, portable.files_show_hidden,
                       portable.terminal_reopen_shell, local.mux_discovery, local.mux_control_mode};
}

// One value of either store. A device-local one is loaded, set and written
// back (nothing written when unchanged); a portable one is one journalled
// change of the document, checked by the vault.
template <class Record, class Field>
asio::awaitable<Result<void>> set_value(HostBook& book, Field Record::*field, std::type_identity_t<Field> value) {
  auto op = [field, value = std::move(value)](vault::storage::Storage& s) -> vault::VaultResult<void> {
    // Only the branch for the given record is compiled, which it must be: a pointer to a Settings
    // member cannot be applied to the local record. Any other record type is treated as portable.
    if constexpr (std::is_same_v<Record, LocalSettings>) {
      auto local = TRY(ops::load_local(s));
      local.*field = value;
      return ops::update_local(s, local);
    } else {
      // Loaded whole, so the update keeps the other portable settings as they were.
      auto settings = TRY(ops::read_settings(s));
      settings.*field = value;
      return ops::update_portable(s, settings);
    }
  };
  co_return co_await book.with_vault(std::move(op));
}

// The same for a general value: the general values as they are after it.
template <class Record, class Field>
asio::awaitable<Result<GeneralValues>> set_general(HostBook& book, Field Record::*field,
                                                   std::type_identity_t<Field> value) {
  auto setting = set_value(book, field, std::move(value));
  auto changed = co_await std::move(setting);
  // A failed write ends the call here with its own error, and nothing is read back.
  CO_VALUE(changed);
  // A vault job of its own, so the answer may already include a change made by someone else in
  // between.
  co_return co_await general_values(book);
}
}  // namespace

asio::awaitable<Result<TerminalValues>> terminal_values(HostBook& book) {
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<TerminalValues> {
    auto local = TRY(ops::load_local(s));
    auto portable = TRY(ops::read_settings(s));
    // Given by position from both stores: font size, appearance and cursor blink are local, the
    // rest portable.
    return TerminalValues{local.terminal_font_size, local.general_appearance, portable.terminal_cursor_style,
                          portable.terminal_scrollback_lines, local.terminal_cursor_blink, portable.terminal_bell};
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<GeneralValues>> general_values(HostBook& book) {
  auto op = [](vault::storage::Storage& s) { return read_general(s); };
  co_return co_await book.with_vault(std::move(op));
}

// Not a coroutine itself: it returns the awaitable of set_value, which starts only when awaited,
// so book must live until then.
asio::awaitable<Result<void>> set_font_size(HostBook& book, std::uint8_t size) {
  // The member pointer alone decides the field's type, and size is converted to it.
  return set_value(book, &LocalSettings::terminal_font_size, size);
}

asio::awaitable<Result<void>> set_cursor_blink(HostBook& book, bool blink) {
  return set_value(book, &LocalSettings::terminal_cursor_blink, blink);
}

asio::awaitable<Result<void>> set_appearance(HostBook& book, vault::records::Appearance appearance) {
  return set_value(book, &LocalSettings::general_appearance, appearance);
}

asio::awaitable<Result<void>> set_cursor_style(HostBook& book, vault::records::CursorStyle style) {
  return set_value(book, &Settings::terminal_cursor_style, style);
}

// The number is not checked here; a refusal by the portable update comes back as the result.
asio::awaitable<Result<void>> set_scrollback_lines(HostBook& book, std::uint32_t lines) {
  return set_value(book, &Settings::terminal_scrollback_lines, lines);
}

asio::awaitable<Result<GeneralValues>> set_language(HostBook& book, vault::records::LanguageChoice language) {
  return set_general(book, &LocalSettings::general_language, language);
}

asio::awaitable<Result<GeneralValues>> set_restore_tabs(HostBook& book, bool restore) {
  return set_general(book, &LocalSettings::general_restore_tabs, restore);
}

// Kept in the portable settings, unlike the language and the tab choice above, so it takes the
// other branch of set_value.
asio::awaitable<Result<GeneralValues>> set_show_hidden(HostBook& book, bool show) {
  return set_general(book, &Settings::files_show_hidden, show);
}

// The flag is stored in terminal_reopen_shell as it is, without being inverted.
asio::awaitable<Result<GeneralValues>> set_new_shell(HostBook& book, bool on) {
  return set_general(book, &Settings::terminal_reopen_shell, on);
}

// The answer also holds mux_control_mode, which this write carries along unchanged.
asio::awaitable<Result<GeneralValues>> set_mux_discovery(HostBook& book, vault::records::MuxDiscovery mode) {
  return set_general(book, &LocalSettings::mux_discovery, mode);
}

}  // namespace korvane::core::hostbook::settings_calls
