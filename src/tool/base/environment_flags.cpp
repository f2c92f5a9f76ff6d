#include "tool/base/environment_flags.hpp"

#include "platform/system_text.hpp"

namespace tool {

const std::optional<std::string>& take_wrapper_mark() {
    static const std::optional<std::string> mark = [] {
        auto value = platform::get_env(kStartingWrapper);
        platform::remove_env(kStartingWrapper);
        return value;
    }();
    return mark;
}

bool flag_is_on(std::string_view name) { return platform::get_env(name) == "1"; }

}  // namespace tool
