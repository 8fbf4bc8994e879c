#include "vault/import/snippet_scrub.h"

#include <openssl/crypto.h>

#include <set>
#include <string>

#include "vault/ops/snippets.h"
#include "vault/records/json/strict_json.h"

namespace korvane::vault::import {
namespace {

bool is_secret(const doc::Json& var) {
  auto said = [](const doc::Json& t) { return t.is_string() && t.get_ref<const std::string&>() == "secret"; };
  if (auto k = var.find("kind"); k != var.end()) {
    if (said(*k)) return true;
    if (k->is_object())
      if (auto t = k->find("type"); t != k->end()) return said(*t);
    return false;
  }
  auto t = var.find("type");
  return t != var.end() && said(*t);
}

void wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

// The body again from its segments, without the inline defaults of `secret`.
std::string rewrite(std::vector<ops::snippets::Token>& tokens, const std::set<std::string>& secret) {
  std::string out;
  for (auto& t : tokens) {
    switch (t.kind) {
      case ops::snippets::Token::Kind::text: out += t.text; break;
      case ops::snippets::Token::Kind::escape: out += "\\{{"; break;
      case ops::snippets::Token::Kind::placeholder:
        out += "{{" + t.name;
        if (t.inline_default && !secret.contains(t.name)) out += "=" + *t.inline_default;
        if (t.quoted) out += "|q";
        out += "}}";
        break;
    }
    wipe(t.text);
    if (t.inline_default) wipe(*t.inline_default);
  }
  return out;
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
  auto tokens = ops::snippets::parse_placeholders(body->get_ref<const std::string&>());
  std::string clean = rewrite(tokens, secret);
  records::json::scrub(*body);
  *body = std::move(clean);
}

}  // namespace korvane::vault::import
