#include "support/protobuf_check.hpp"

#include "support/process.hpp"

#include <chrono>
#include <fmt/format.h>

namespace telvanor::test {

decoder_verdict check_with_decoder(const std::string& protobuf_body, const std::string& text_body,
                                   const registry::snapshot& families,
                                   const std::string& observations) {
    // Layout lines are appended directly, so non-empty observations must end in a newline or the
    // first layout would join their last line.
    std::string listing = observations;
    for (const auto& family : families)
        if (family.native)
            listing += fmt::format("layout\t{}\t{}\t{}\t{}\n", family.name, family.native->schema,
                                   family.native->zero_threshold, family.native->highest);
    const temp_file proto(protobuf_body, "body.pb");
    const temp_file text(text_body, "body.txt");
    const temp_file listed(listing, "observations.tsv");
    // The system's interpreter, which Debian's python3-protobuf serves.
    child_process decoder(
        {"/usr/bin/python3",
         std::string(TELVANOR_SOURCE_DIR) + "/tests/support/protobuf_body_check.py", proto.path(),
         text.path(), listed.path()});
    const auto status = decoder.wait_for(std::chrono::seconds(60));
    decoder_verdict verdict;
    verdict.report = decoder.out() + decoder.err();
    // An empty status never equals 0, so a run without an exit status counts as disagreement.
    verdict.agrees = status == 0;
    return verdict;
}

decoder_verdict check_native_only_with_decoder(const std::string& native_only_body,
                                               const std::string& both_layouts_body) {
    const temp_file native(native_only_body, "native.pb");
    const temp_file both(both_layouts_body, "both.pb");
    child_process decoder(
        {"/usr/bin/python3",
         std::string(TELVANOR_SOURCE_DIR) + "/tests/support/protobuf_body_check.py",
         "--native-only", native.path(), both.path()});
    const auto status = decoder.wait_for(std::chrono::seconds(60));
    decoder_verdict verdict;
    verdict.report = decoder.out() + decoder.err();
    verdict.agrees = status == 0;
    return verdict;
}

} // namespace telvanor::test
