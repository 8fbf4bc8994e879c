#include "desktop/workspace/settings/settings_backend.h"

#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::settings {

namespace sc = core::hostbook::settings_calls;
using core::hostbook::HostBook;

TerminalCalls host_book_terminal_calls(std::shared_ptr<HostBookBackend> book) {
  TerminalCalls c;
  c.load = [book](std::function<void(Result<TerminalValues>)> done) {
    book->run<Result<TerminalValues>>(
        [](HostBook& b) -> asio::awaitable<Result<TerminalValues>> { co_return co_await sc::terminal_values(b); },
        std::move(done));
  };
  c.set_font_size = [book](std::uint8_t size, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [size](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_font_size(b, size); },
        std::move(done));
  };
  c.set_appearance = [book](Appearance a, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [a](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_appearance(b, a); },
        std::move(done));
  };
  c.set_cursor = [book](CursorStyle s, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [s](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_cursor_style(b, s); },
        std::move(done));
  };
  c.set_scrollback = [book](std::uint32_t lines, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [lines](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_scrollback_lines(b, lines); },
        std::move(done));
  };
  return c;
}

}  // namespace korvane::desktop::workspace::settings
