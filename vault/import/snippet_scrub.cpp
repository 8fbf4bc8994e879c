/*
 * Strips the default values of secret variables from a snippet's JSON, in place. The variables are
 * walked first, dropping their defaults and collecting the secret names; the body is then
 * rewritten once with those names. A snippet without named secret variables keeps its body as it
 * is.
 */
#include "vault/import/snippet_scrub.h"

#include <openssl/crypto.h>

#include <set>
#include <string>

#include "vault/records/json/strict_json.h"

namespace korvane::vault::import {
namespace {

bool is_secret(const doc::Json& var) {
  auto said = [](const doc::Json& t) { return t.is_string() && t.get_ref<const std::string&>() == "secret"; };
  // A "kind" that is present decides alone; the variable's own "type" is read only when there is
  // none.
  if (auto k = var.find("kind"); k != var.end()) {
    if (said(*k)) return true;
    if (k->is_object())
      if (auto t = k->find("type"); t != k->end()) return said(*t);
    return false;
  }
  auto t = var.find("type");
  return t != var.end() && said(*t);
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The body without the inline defaults of `secret`, in one pass. A secret
// placeholder that never closes loses everything after its "=": the rest of
// the body may be nothing but the secret.
std::string rewrite(std::string_view body, const std::set<std::string>& secret) {
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t open = body.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(body.substr(at));
      return out;
    }
    out.append(body.substr(at, open + 2 - at));
    at = open + 2;
    if (open > 0 && body[open - 1] == '\\') continue;  // "\{{" is literal text
    std::size_t end = at;
    while (end < body.size() && name_char(body[end])) ++end;
    const std::string name(body.substr(at, end - at));
    // Without a secret's default to drop, the scan resumes just after "{{" and the text is copied
    // unchanged with the next piece.
    if (end >= body.size() || body[end] != '=' || !secret.contains(name)) continue;
    out += name;
    const std::size_t close = body.find("}}", end + 1);
    if (close == std::string_view::npos) {
      out += "}}";
      return out;
    }
    // A closing "|q" outlives the default: "{{pw=abc|q}}" becomes "{{pw|q}}". The bound keeps the
    // two characters after the "=", so the shortest match is "{{pw=|q}}".
    if (close >= end + 3 && body.substr(close - 2, 2) == "|q") out += "|q";
    out += "}}";
    at = close + 2;
  }
}

}  // namespace

void read_snippet_variables(doc::Json& snippet) {
  if (!snippet.is_object()) return;
  auto vars = snippet.find("variables");
  if (vars == snippet.end() || !vars->is_array()) return;
  std::set<std::string> secret;
  for (auto& v : *vars) {
    if (!v.is_object() || !is_secret(v)) continue;
    if (auto n = v.find("name"); n != v.end() && n->is_string()) secret.insert(n->get<std::string>());
    if (auto d = v.find("default"); d != v.end()) {
      records::json::scrub(*d);
      v.erase("default");
    }
  }
  if (secret.empty()) return;
  auto body = snippet.find("body");
  if (body == snippet.end() || !body->is_string()) return;
  std::string clean = rewrite(body->get_ref<const std::string&>(), secret);
  // The old body is zeroed only after the rewrite has read it, and before the assignment lets go
  // of it.
  records::json::scrub(*body);
  *body = std::move(clean);
}

}  // namespace korvane::vault::import
