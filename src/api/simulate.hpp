#pragma once

#include "net/message.hpp"

namespace quillmere::api {

/// GET /api/simulate: the whole run, answered as one JSON document, or the rejection response.
/// Runs for as long as the simulation takes; stops early when the request's stop token fires.
[[nodiscard]] net::Response simulate(const net::Request& request);

/// The 400 answer shared by both simulation endpoints.
[[nodiscard]] net::Response rejection_response(std::string body);

} // namespace quillmere::api
