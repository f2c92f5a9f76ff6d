#include "tool/routing/trampoline.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"

namespace tool {

void trampoline_to_newer_copy(const std::vector<std::string>& words,
                              const std::optional<std::filesystem::path>& target) {
    if (!trampoline_due(target)) return;

    write_standard_error(fmt::format("HANDOFF: trampoline -> {}\n", shown(*target)));
    platform::LaunchRequest request;
    request.program = *target;
    request.args.assign(words.begin() + (words.empty() ? 0 : 1), words.end());
    // The guard stops the target from trampolining again, even when its own
    // view of the manifest would send it elsewhere: one hop per run.
    request.env_overrides = {{std::string(kTrampolineGuard), "1"}};
    const platform::LaunchError failure = platform::replace_process(request);
    write_standard_error(fmt::format("trampoline exec failed: {}\n", shown(failure.message)));
}

bool trampoline_due(const std::optional<std::filesystem::path>& target) {
    return target && !flag_is_on(kTrampolineGuard);
}

}  // namespace tool
