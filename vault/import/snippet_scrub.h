#pragma once
// Removing the defaults of a snippet's secret variables from its record
// form, so they never leave the vault without the user asking.
#include "vault/doc/write_value.h"

namespace korvane::vault::import {

// For every variable whose kind is "secret" (the kind's "type", or the
// variable's own "type" when it has no kind), drops its "default" and the
// inline defaults of its placeholders in "body". Removed texts are zeroed.
void read_snippet_variables(doc::Json& snippet);

}  // namespace korvane::vault::import
