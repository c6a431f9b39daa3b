#include "exposition/format.hpp"

#include "exposition/protobuf_encoder.hpp"
#include "exposition/text_encoder.hpp"

namespace telvanor::exposition {

std::string_view content_type(format f) noexcept {
    return f == format::protobuf ? protobuf_content_type : text_content_type;
}

void encode(format f, histogram_layouts layouts, const registry::registry& source, std::string& out,
            make_room room) {
    if (f == format::protobuf) {
        protobuf_writer writer(out, layouts);
        source.gather(writer);
        writer.finish();
    } else {
        text_writer writer(out, room);
        source.gather(writer);
    }
}

} // namespace telvanor::exposition
