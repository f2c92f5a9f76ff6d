// What Directory does the same way on every platform.

#include "platform/directory.hpp"
#include "platform/detail/chunked_io.hpp"

namespace platform {

FileError detail::too_large(std::uint64_t size, std::uint64_t max_bytes) {
    return {FileError::Kind::too_large,
            "it is " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) + " allowed"};
}

FileStatus Directory::write_atomically(std::string_view name, std::string_view bytes) const {
    return write_atomically(name, bytes, *this);
}

}  // namespace platform
