/*
 * Appends strerror's text to the caller's words, copying it into the message.
 */
#include "platform/posix/os_error.hpp"

#include <cstring>

namespace platform::posix {

LaunchError os_error(const std::string& what, int error_number) {
    return LaunchError{what + ": " + std::strerror(error_number)};
}

}  // namespace platform::posix
