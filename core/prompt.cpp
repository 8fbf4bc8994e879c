/*
 * Turns a typed question into the matching UI prompt, hands the UI a one-shot sender and suspends
 * until a value, a failure or a dropped sender comes back. Both ask methods end in run, which
 * picks a branch by the variant's index, so the case numbers and the order of alternatives in
 * PromptRequest must change together. Prompts go out through await_reply, whose guard withdraws
 * one that ends without a reply.
 */
#include "core/prompt.h"

#include <algorithm>
#include <limits>

namespace korvane::prompt {
namespace {

CodedError failure_error(PromptFailure f) {
  // A dialog the user closed is the user's refusal; only a vanished UI is ours.
  return f == PromptFailure::no_answer ? CodedError::core(ErrorCode::user_cancelled) : CodedError::internal();
}

// Tells the UI that nobody waits for prompt `id` any more unless its answer
// came: an ask dropped on its time limit (or its caller gone) leaves no dialog.
class Withdrawal {
public:
  Withdrawal(PromptUi& ui, std::string id) : ui_(ui), id_(std::move(id)) {}
  ~Withdrawal() {
    // Also runs when the suspended coroutine is destroyed, which is how a dropped ask reaches the
    // UI. A destructor is noexcept by default, so an exception leaving prompt_withdrawn would end
    // the process.
    if (!answered) ui_.prompt_withdrawn(std::move(id_));
  }
  Withdrawal(const Withdrawal&) = delete;
  Withdrawal& operator=(const Withdrawal&) = delete;
  bool answered = false;

private:
  PromptUi& ui_;
  std::string id_;
};

// Hands a reply to the sink through `call` and waits for it.
template <class T, class Call>
asio::awaitable<Result<T>> await_reply(PromptUi& ui, std::string id, Call call) {
  // Made before the receiver, so it goes after it: the UI finds nobody waiting when told.
  Withdrawal withdrawal(ui, std::move(id));
  auto [tx, rx] = async::make_oneshot<UiResult<T>>();
  call(std::move(tx));
  auto r = co_await rx.wait();
  // True for a failure such as no_answer too: the UI has then replied, and only a dropped sender
  // or an abandoned wait leads to a withdrawal.
  withdrawal.answered = r.has_value();
  if (!r) co_return fail(CodedError::internal());  // the reply was dropped: the UI went away
  if (!r->has_value()) co_return fail(failure_error(r->error()));
  co_return std::move(**r);
}

std::string key_source_text(const KeyRef& k) {
  switch (k.source) {
    case KeySource::named: return k.name;
    case KeySource::file: return "file";
    case KeySource::other: return {};
  }
  return {};
}

bool save_allowed(std::uint8_t option) { return option == 1 || option == 2; }

asio::awaitable<Result<PromptAnswer>> decision(Result<std::uint8_t> r) {
  CO_CHECK(r);
  co_return PromptAnswer(Decision{*r});
}

// The prompter is copied in (a label, a detail, a shared sink) so the ask owns all it uses.
asio::awaitable<Result<PromptAnswer>> run(Prompter p, std::optional<Route> route_value, PromptRequest req) {
  const Route* route = route_value ? &*route_value : nullptr;
  // The sink must not be null, even for a question answered at once; the copied prompter's
  // shared_ptr keeps it alive until the ask ends.
  PromptUi& ui = *p.sink();
  switch (req.index()) {
    case 0:
      co_return PromptAnswer(std::monostate{});
    case 1: {
      auto& q = std::get<PinQuestion>(req);
      PinPrompt pp{prompt_header(p, route, std::move(q.context)), std::move(q.label), q.number, q.flag, q.kind,
                   q.purpose};
      // The id is copied into await_reply's by-value parameter before the lambda runs and moves pp
      // away. Capturing pp by reference works because this frame, with pp in it, stays suspended
      // until await_reply ends. The other branches rely on the same order.
      auto r = co_await await_reply<PinReply>(ui, pp.header.id,
                                              [&](auto tx) { ui.enter_pin(std::move(pp), std::move(tx)); });
      co_return PromptAnswer(CO_VALUE(r));
    }
    case 2: {
      auto& q = std::get<DeviceQuestion>(req);
      const bool has_context = q.context.has_value();
      DevicePrompt dp{prompt_header(p, route, std::move(q.context)), std::move(q.data), q.for_sign_in, q.plug_in,
                      has_context, q.purpose};
      co_return co_await decision(co_await await_reply<std::uint8_t>(
          ui, dp.header.id, [&](auto tx) { ui.device_request(std::move(dp), std::move(tx)); }));
    }
    case 3:
    case 4: {
      const bool timed = req.index() == 4;
      KeyRef key = timed ? std::get<TimedKeyUseQuestion>(req).key : std::get<KeyUseQuestion>(req).key;
      auto texts = timed ? std::move(std::get<TimedKeyUseQuestion>(req).texts) : std::move(std::get<KeyUseQuestion>(req).texts);
      auto agent = timed ? std::move(std::get<TimedKeyUseQuestion>(req).agent) : std::move(std::get<KeyUseQuestion>(req).agent);
      ConfirmPrompt cp;
      cp.sub_kind = timed ? 1 : 2;
      cp.texts = std::move(texts);
      cp.agent = std::move(agent);
      cp.key_source = key_source_text(key);
      cp.header = prompt_header(p, route, std::nullopt);
      if (timed) {
        // A one-time use leaves both fields at their defaults, false and 0, even for a named key;
        // key_source still carries its name.
        cp.named_key = key.source == KeySource::named;
        cp.seconds = 900;
      }
      co_return co_await decision(co_await await_reply<std::uint8_t>(
          ui, cp.header.id, [&](auto tx) { ui.confirm(std::move(cp), std::move(tx)); }));
    }
    case 5: {
      auto& q = std::get<SubjectQuestion>(req);
      if (q.wants_pin) {
        PinPrompt pp{prompt_header(p, route, std::nullopt), std::move(q.subject), 0, true, PinKind::tpm};
        auto r = co_await await_reply<PinReply>(ui, pp.header.id,
                                                [&](auto tx) { ui.enter_pin(std::move(pp), std::move(tx)); });
        co_return PromptAnswer(CO_VALUE(r));
      }
      ConfirmPrompt cp;
      cp.texts = {std::move(q.subject)};
      cp.header = prompt_header(p, route, std::nullopt);
      co_return co_await decision(co_await await_reply<std::uint8_t>(
          ui, cp.header.id, [&](auto tx) { ui.confirm(std::move(cp), std::move(tx)); }));
    }
    case 6: {
      auto& q = std::get<UserQuestion>(req);
      ConfirmPrompt cp;
      cp.sub_kind = q.key_login ? 3 : 0;
      cp.texts = std::move(q.texts);
      cp.header = prompt_header(p, route, std::move(q.context));
      co_return co_await decision(co_await await_reply<std::uint8_t>(
          ui, cp.header.id, [&](auto tx) { ui.confirm(std::move(cp), std::move(tx)); }));
    }
    case 7: {
      // The context is the previous hop's name: with index 1 it is names[0], and with index 0 or
      // no route there is none.
      GatewayHostPrompt gp{prompt_header(p, route, gateway_name(route)), std::move(std::get<UnknownHostQuestion>(req))};
      co_return co_await decision(co_await await_reply<std::uint8_t>(
          ui, gp.header.id, [&](auto tx) { ui.confirm_unknown_host(std::move(gp), std::move(tx)); }));
    }
    case 8: {
      GatewayChoicePrompt gp{prompt_header(p, route, gateway_name(route)),
                             std::move(std::get<ChangedHostQuestion>(req))};
      co_return co_await decision(co_await await_reply<std::uint8_t>(
          ui, gp.header.id, [&](auto tx) { ui.confirm_changed_host(std::move(gp), std::move(tx)); }));
    }
    case 9: {
      HostPrompt hp{prompt_header(p, route, std::nullopt), std::move(std::get<HostQuestion>(req))};
      auto r =
          co_await await_reply<bool>(ui, hp.header.id, [&](auto tx) { ui.ask_host(std::move(hp), std::move(tx)); });
      co_return PromptAnswer(CO_VALUE(r));
    }
    case 10: {
      auto& q = std::get<SecretQuestion>(req);
      auto header = prompt_header(p, route, std::move(q.context));
      header.extra_a = std::move(q.user);
      auto r = co_await ask_secret(p, std::move(header), q.secret_kind, q.save_option, q.attempt, q.max_attempts);
      co_return PromptAnswer(CO_VALUE(r));
    }
    case 11: {
      PassphrasePrompt pp{prompt_header(p, route, std::nullopt), std::move(std::get<PassphraseQuestion>(req))};
      auto r = co_await await_reply<SecretReply>(ui, pp.header.id,
                                                 [&](auto tx) { ui.enter_passphrase(std::move(pp), std::move(tx)); });
      CO_CHECK(r);
      // A save flag set in the UI's reply is ignored here: a passphrase answer always carries
      // false.
      co_return PromptAnswer(SecretAnswer{std::move(r->secret), false});
    }
    // Meant for index 12. A new alternative added to PromptRequest without its own case would land
    // here too, and std::get would throw bad_variant_access.
    default: {
      auto& q = std::get<KeyboardQuestion>(req);
      // A round with exactly one password prompt becomes the ordinary secret prompt, which can
      // offer saving and show the attempt count; its secret returns as the single response. No
      // prompts, several, or one that is not a password go to the general prompt, whose answer
      // carries save as false.
      if (q.prompts.size() == 1 && is_password_prompt(q.prompts[0].text, q.prompts[0].echo)) {
        auto header = prompt_header(p, route, std::move(q.password_context));
        header.extra_a = std::move(q.user);
        auto r = co_await ask_secret(p, std::move(header), 1, q.save_option, q.attempt, q.max_attempts);
        CO_CHECK(r);
        KeyboardAnswer a;
        a.save = r->save;
        a.responses.push_back(std::move(r->secret));
        co_return PromptAnswer(std::move(a));
      }
      KeyboardPrompt kp{prompt_header(p, route, std::nullopt), std::move(q.name), std::move(q.server_texts),
                        std::move(q.prompts)};
      auto r = co_await await_reply<std::vector<SecretString>>(
          ui, kp.header.id, [&](auto tx) { ui.keyboard_interactive(std::move(kp), std::move(tx)); });
      CO_CHECK(r);
      co_return PromptAnswer(KeyboardAnswer{std::move(*r), false});
    }
  }
}

}  // namespace

std::optional<std::string> gateway_name(const Route* route) {
  // Index 0 is ruled out before the subtraction, which would wrap on an unsigned value. With names
  // {a, b, c}, index 2 gives b, index 3 gives c and index 4 gives nothing.
  if (!route || route->index == 0 || route->index - 1 >= route->names.size()) return std::nullopt;
  return route->names[route->index - 1];
}

PromptHeader prompt_header(const Prompter& p, const Route* route, std::optional<std::string> context) {
  PromptHeader h;
  h.detail = p.detail();
  h.title = p.label();
  // True only before the last name: with {jump, target}, index 0 takes the title and id from
  // hops[0], while index 1 keeps the prompter's label and detail. The hops check guards the lookup
  // when that vector is shorter than names.
  if (route && route->index < route->names.size() && route->index + 1 < route->names.size() &&
      route->index < route->hops.size()) {
    // A jump host is being signed in to: name it rather than the final target.
    h.title = route->hops[route->index].name;
    h.detail = route->hops[route->index].host_id.to_string();
  }
  h.id = RecordId::make().to_string();
  if (route) {
    h.route = route->names;
    h.route_index = static_cast<std::uint32_t>(
        std::min<std::size_t>(route->index, std::numeric_limits<std::uint32_t>::max()));
  }
  h.context = std::move(context);
  h.origin = p.origin();
  return h;
}

// p is a reference used until the reply arrives, so the caller must keep the Prompter alive that
// long; run does so with its own copy.
asio::awaitable<Result<SecretAnswer>> ask_secret(const Prompter& p, PromptHeader header, std::uint32_t secret_kind,
                                                 std::uint8_t save_option, std::uint8_t attempt,
                                                 std::uint8_t max_attempts) {
  // The two flags exclude each other: option 2 sets save_needs_recovery, 1 sets save_offered, and
  // 0 sets neither.
  SecretEntryPrompt sp{std::move(header), secret_kind, save_option == 2, save_option == 1, attempt, max_attempts};
  auto r = co_await await_reply<SecretReply>(*p.sink(), sp.header.id,
                                             [&](auto tx) { p.sink()->enter_secret(std::move(sp), std::move(tx)); });
  CO_CHECK(r);
  // The UI's save flag counts only for option 1 or 2; a true sent back with option 0 becomes
  // false.
  co_return SecretAnswer{std::move(r->secret), r->save && save_allowed(save_option)};
}

// asio starts an awaitable lazily: *this is copied when the caller first awaits, so the Prompter
// must live until then.
asio::awaitable<Result<PromptAnswer>> Prompter::ask_routed(std::optional<Route> route, PromptRequest request) {
  // The frame owns copies: the caller may drop its request and route at once.
  co_return co_await run(*this, std::move(route), std::move(request));
}

asio::awaitable<Result<PromptAnswer>> Prompter::ask(PromptRequest request) {
  co_return co_await run(*this, std::nullopt, std::move(request));
}

}  // namespace korvane::prompt
