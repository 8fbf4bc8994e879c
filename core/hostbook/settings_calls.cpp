#include "core/hostbook/settings_calls.h"

#include <utility>

#include "core/hostbook/host_book.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook::settings_calls {

namespace {
namespace ops = vault::ops::settings;
using vault::records::LocalSettings;
using vault::records::Settings;

vault::VaultResult<GeneralValues> read_general(vault::storage::Storage& s) {
  auto local = TRY(ops::load_local(s));
  auto portable = TRY(ops::read_settings(s));
  return GeneralValues{local.general_language, local.general_restore_tabs, portable.files_show_hidden,
                       portable.terminal_reopen_shell};
}

// One device-local value: loaded, set, written back (nothing written when unchanged).
template <class Set>
asio::awaitable<Result<void>> change_local(HostBook& book, Set set) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto op = [set = std::move(set)](vault::storage::Storage& s) -> vault::VaultResult<void> {
    auto local = TRY(ops::load_local(s));
    set(local);
    return ops::update_local(s, local);
  };
  co_return co_await book.with_vault(std::move(op));
}

// One portable value: one journalled change of the document, checked by the vault.
template <class Set>
asio::awaitable<Result<void>> change_portable(HostBook& book, Set set) {
  auto op = [set = std::move(set)](vault::storage::Storage& s) -> vault::VaultResult<void> {
    auto settings = TRY(ops::read_settings(s));
    set(settings);
    return ops::update_portable(s, settings);
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<GeneralValues>> general_after(HostBook& book, Result<void> changed) {
  if (!changed) co_return std::unexpected(changed.error());
  co_return co_await general_values(book);
}
}  // namespace

asio::awaitable<Result<TerminalValues>> terminal_values(HostBook& book) {
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<TerminalValues> {
    auto local = TRY(ops::load_local(s));
    auto portable = TRY(ops::read_settings(s));
    return TerminalValues{local.terminal_font_size, local.general_appearance, portable.terminal_cursor_style,
                          portable.terminal_scrollback_lines, local.terminal_cursor_blink};
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> set_font_size(HostBook& book, std::uint8_t size) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [size](LocalSettings& l) { l.terminal_font_size = size; };
  co_return co_await change_local(book, std::move(set));
}

asio::awaitable<Result<void>> set_cursor_blink(HostBook& book, bool blink) {
  auto set = [blink](LocalSettings& l) { l.terminal_cursor_blink = blink; };
  co_return co_await change_local(book, std::move(set));
}

asio::awaitable<Result<void>> set_appearance(HostBook& book, vault::records::Appearance appearance) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [appearance](LocalSettings& l) { l.general_appearance = appearance; };
  co_return co_await change_local(book, std::move(set));
}

asio::awaitable<Result<void>> set_cursor_style(HostBook& book, vault::records::CursorStyle style) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [style](Settings& s) { s.terminal_cursor_style = style; };
  co_return co_await change_portable(book, std::move(set));
}

asio::awaitable<Result<void>> set_scrollback_lines(HostBook& book, std::uint32_t lines) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [lines](Settings& s) { s.terminal_scrollback_lines = lines; };
  co_return co_await change_portable(book, std::move(set));
}

asio::awaitable<Result<GeneralValues>> general_values(HostBook& book) {
  auto op = [](vault::storage::Storage& s) { return read_general(s); };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<GeneralValues>> set_language(HostBook& book, vault::records::LanguageChoice language) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [language](LocalSettings& l) { l.general_language = language; };
  auto r = co_await change_local(book, std::move(set));
  co_return co_await general_after(book, std::move(r));
}

asio::awaitable<Result<GeneralValues>> set_restore_tabs(HostBook& book, bool restore) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [restore](LocalSettings& l) { l.general_restore_tabs = restore; };
  auto r = co_await change_local(book, std::move(set));
  co_return co_await general_after(book, std::move(r));
}

asio::awaitable<Result<GeneralValues>> set_show_hidden(HostBook& book, bool show) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [show](Settings& s) { s.files_show_hidden = show; };
  auto r = co_await change_portable(book, std::move(set));
  co_return co_await general_after(book, std::move(r));
}

asio::awaitable<Result<GeneralValues>> set_new_shell(HostBook& book, bool on) {
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto set = [on](Settings& s) { s.terminal_reopen_shell = on; };
  auto r = co_await change_portable(book, std::move(set));
  co_return co_await general_after(book, std::move(r));
}

}  // namespace korvane::core::hostbook::settings_calls
