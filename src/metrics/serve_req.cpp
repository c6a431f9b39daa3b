#include "metrics/serve_req.hpp"

namespace telvanor {

// Placeholder until the registry exists.
http::response serve_req(const http::request&) { return http::response{404, {}, {}}; }

} // namespace telvanor
