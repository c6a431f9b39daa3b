// Every fuzz target's seeds and regression inputs, replayed through the target's own logic:
// a fault once found and fixed stays fixed, with or without libFuzzer.

#include "fuzz_targets.inc"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const std::string& target) {
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        fs::path folder = fs::path(TELVANOR_FUZZ_DIR) / kind / target;
        if (!fs::is_directory(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    }
    return inputs;
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Replay : public testing::TestWithParam<fuzz_target> {};

// A fault makes the target abort (or a sanitizer stop it), which fails the whole program.
TEST_P(Replay, EveryKeptInputRunsThroughTheTarget) {
    auto inputs = inputs_of(GetParam().name);
    ASSERT_FALSE(inputs.empty()) << "no seeds in fuzz/corpus/" << GetParam().name;
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.string());
        auto bytes = bytes_of(path);
        EXPECT_EQ(GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(fuzz_targets),
                         [](const testing::TestParamInfo<fuzz_target>& target) {
                             return std::string(target.param.name);
                         });

} // namespace
