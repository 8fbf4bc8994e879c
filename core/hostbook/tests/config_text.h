#pragma once
// An ssh_config as the import page hands on a pasted text: held once, no file.
#include <memory>
#include <string_view>

#include "core/hostbook/config_import_task.h"

namespace korvane::core::hostbook::testing {

inline ConfigSource config_text(std::string_view text) {
  return ConfigSource{std::nullopt, std::make_shared<const SecretString>(text), {}};
}

}  // namespace korvane::core::hostbook::testing
