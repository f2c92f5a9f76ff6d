#include "tool/base/environment_flags.hpp"

#include "platform/system_text.hpp"

namespace tool {

bool flag_is_on(std::string_view name) { return platform::get_env(name) == "1"; }

}  // namespace tool
