#pragma once

// Every environment variable the stand-in vesk reads, in the one list that
// both sides include: the stand-in reads no other (its reader takes only
// names listed here, and tool_variables_test fails on a read that goes around
// it), and the suite's launcher takes from it what a launch must not inherit.
// A header of its own that includes nothing of the project, so the suite
// learns these names without including the tool's code.

#include <array>
#include <string_view>

namespace tool_environment {

enum class Owner {
    // The user's home, which the suite sets on every launch of the tool.
    home,
    // The tool's own: one inherited from the shell that runs the suite (a
    // shell a trampolined or relayed vesk started carries several) would
    // change what the tool does in every case and could hide a fault, so no
    // launch inherits it; a case that needs one sets it.
    tool,
};

struct Variable {
    std::string_view name;
    Owner owner;
};

inline constexpr std::array kVariables = {
    Variable{"HOME", Owner::home},
    Variable{"USERPROFILE", Owner::home},
    // "1" on a run that a trampoline or a relay started: it must not trampoline again.
    Variable{"ZEL_TRAMPOLINE_GUARD", Owner::tool},
    // "1" on the child a chain root relays a poll to.
    Variable{"VESK_HANDOFF_CHILD", Owner::tool},
    // "1" on the poll a psyche wrapper runs.
    Variable{"VESK_UNDER_WRAPPER", Owner::tool},
    // An installed copy the psyche wrapper could not run: no hand-off target for its poll.
    Variable{"VESK_HANDOFF_UNUSABLE", Owner::tool},
    // The Claude Code session the caller belongs to.
    Variable{"VESK_SESSION_ID", Owner::tool},
    // How many delivered messages a perch keeps in its inbox.
    Variable{"VESK_KEEP_DELIVERED", Owner::tool},
    // The psyche wrapper's own identity, set on the poll it starts.
    Variable{"VESK_PSYCHE_WRAPPER", Owner::tool},
    // The data root; the isolated home sets its own.
    Variable{"ZEL_HOME", Owner::tool},
};

constexpr bool is_listed(std::string_view name) {
    for (const Variable& variable : kVariables)
        if (variable.name == name) return true;
    return false;
}

// A listed name, checked when the program is compiled: a name that is not in
// kVariables does not build.
class ListedName {
public:
    consteval ListedName(const char* name) : name_(name) {
        if (!is_listed(name_)) throw "an environment variable the tool reads must be listed in kVariables";
    }
    constexpr std::string_view text() const { return name_; }
    constexpr operator std::string_view() const { return name_; }

private:
    std::string_view name_;
};

}  // namespace tool_environment
