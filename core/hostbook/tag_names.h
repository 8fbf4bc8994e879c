#pragma once
// How the vault names tags: a typed name as it is stored (none: not a tag
// name), and the key under which two names count as one tag.
#include "vault/ops/tags.h"

namespace korvane::core::hostbook::tags {

using vault::ops::tags::normalize_name;
using vault::ops::tags::tag_key;

}  // namespace korvane::core::hostbook::tags
