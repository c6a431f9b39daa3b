#include "exposition/format.hpp"

#include "exposition/protobuf_encoder.hpp"
#include "exposition/text_encoder.hpp"

namespace telvanor::exposition {

std::string_view content_type(format f) noexcept {
    return f == format::protobuf ? protobuf_content_type : text_content_type;
}

std::size_t encoded_size_bound(format f, const registry::snapshot& families) {
    return f == format::protobuf ? protobuf_size_bound(families) : encoded_text_bound(families);
}

void encode(format f, const registry::snapshot& families, std::string& out) {
    if (f == format::protobuf) {
        encode_protobuf(families, out);
    } else {
        encode_text(families, out);
    }
}

} // namespace telvanor::exposition
