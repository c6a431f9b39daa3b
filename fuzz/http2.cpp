// The HTTP/2 session: bytes after the client preface -> the session, fed in pieces of the
// input's choosing, with the requests it completes answered (by the endpoint's own request
// handler) or reset -> the frames it sends. Whatever the client sends, the session either
// goes on or ends with a telvanor::error, and it never asks to answer a stream twice.

#include "error/error.hpp"
#include "fuzz_support.hpp"
#include "http/h2_output.hpp"
#include "http/h2_session.hpp"
#include "http/protocol_detect.hpp"
#include "metrics/serve_req.hpp"

#include <set>
#include <string>

namespace {

// The frames the server sent so far, read whole: only the frame types of the protocol, and
// HEADERS and DATA only on streams whose requests were handed out.
void check_frames(std::string& sent, const std::set<std::int32_t>& asked) {
    std::string_view rest = sent;
    while (rest.size() >= 9) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
        std::size_t length = (std::size_t(byte(0)) << 16) | (std::size_t(byte(1)) << 8) | byte(2);
        if (rest.size() < 9 + length)
            break;
        auto type = byte(3);
        auto stream_id = static_cast<std::int32_t>(((std::uint32_t(byte(5)) & 0x7f) << 24) |
                                                   (std::uint32_t(byte(6)) << 16) |
                                                   (std::uint32_t(byte(7)) << 8) | byte(8));
        FUZZ_CHECK(type <= 9);
        if (type == 0 || type == 1)
            FUZZ_CHECK(asked.contains(stream_id));
        rest.remove_prefix(9 + length);
    }
    sent.erase(0, sent.size() - rest.size());
}

} // namespace

int fuzz_http2(const std::uint8_t* data, std::size_t size) {
    telvanor::fuzz::byte_reader in(data, size);
    // The first byte sizes the pieces the bytes arrive in; zero means all at once.
    std::size_t piece = in.byte();
    auto client = in.rest();

    telvanor::http::h2_session session;
    std::set<std::int32_t> asked;
    std::string out;
    std::size_t answered = 0;
    try {
        session.receive(telvanor::http::http2_preface);
        while (session.alive()) {
            auto now = piece == 0 ? client : client.substr(0, piece);
            client.remove_prefix(now.size());
            session.receive(now);
            for (const auto& [stream_id, request] : session.take_requests()) {
                FUZZ_CHECK(stream_id > 0 && stream_id % 2 == 1);
                FUZZ_CHECK(asked.insert(stream_id).second);
                // Every third request is reset as a failing handler's would be.
                if (++answered % 3 == 0)
                    session.reset(stream_id);
                else
                    session.respond(stream_id, telvanor::metrics::serve_req(request));
            }
            telvanor::http::h2_output frames;
            session.take_output(frames);
            for (auto part : frames.pieces())
                out.append(part);
            check_frames(out, asked);
            if (client.empty())
                break;
        }
    } catch (const telvanor::error& e) {
        FUZZ_CHECK(!telvanor::render(e).empty());
    }
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_http2(data, size);
}
#endif
