#include "tool/base/environment_flags.hpp"

#include "platform/system_text.hpp"

namespace tool {

std::optional<std::string> read_variable(ListedName name) { return platform::get_env(name.text()); }

const std::optional<std::string>& take_wrapper_mark() {
    static const std::optional<std::string> mark = [] {
        auto value = read_variable(kStartingWrapper);
        platform::remove_env(kStartingWrapper.text());
        return value;
    }();
    return mark;
}

bool flag_is_on(ListedName name) { return read_variable(name) == "1"; }

}  // namespace tool
