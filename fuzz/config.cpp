// The configuration file: bytes -> the loader (its read, UTF-8 check and TOML decoding) -> a
// configuration, or an error whose every link and rendering has something to say.

#include "config/config_loader.hpp"
#include "config/utf8.hpp"
#include "error/error.hpp"
#include "fuzz_support.hpp"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A file in memory, so the loader reads it by path as it reads any other.
class memory_file {
public:
    memory_file(const std::uint8_t* data, std::size_t size)
        : fd_(::memfd_create("telvanor-fuzz-config", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        while (size > 0) {
            auto n = ::write(fd_, data, size);
            FUZZ_CHECK(n > 0);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    ~memory_file() { ::close(fd_); }

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

} // namespace

int fuzz_config(const std::uint8_t* data, std::size_t size) {
    memory_file file(data, size);
    try {
        telvanor::config::load_config(file.path());
        FUZZ_CHECK(telvanor::config::is_valid_utf8(
            std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const telvanor::error& e) {
        // "Couldn't read config file!" over the step that failed over its one-line cause.
        auto chain = e.chain();
        FUZZ_CHECK(chain.size() == 3);
        FUZZ_CHECK(chain[0] == "Couldn't read config file!");
        FUZZ_CHECK(chain[1] == "Couldn't read config file" ||
                   chain[1] == "Couldn't parse config file");
        FUZZ_CHECK(!chain[2].empty());
        FUZZ_CHECK(!telvanor::render(e).empty());
    }
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_config(data, size);
}
#endif
