/*
 * Reads the account reply by the common record rule. After a typed request, it rejects a sign-in
 * token that could not be sent back in a header.
 */
#include "cloud/me.h"

#include "cloud/request.h"

namespace vm {

Result<Me> read_me(std::string_view text) { return read_reply<Me>(text); }

CloudResult<Me> cloud_request_me(const CloudConn& conn, HttpMethod method, std::string_view path,
                                 const std::optional<nlohmann::json>& body,
                                 uint32_t timeout_seconds) {
  auto me = cloud_request_typed<Me>(conn, method, path, body, timeout_seconds, read_me);
  // Only a successful reply that carries a token is checked; account replies without one pass
  // unchanged.
  if (me.ok() && me->token && !is_valid_token(*me->token))
    return Err{unexpected_response("the sign-in token holds characters a token cannot have")};
  return me;
}

}  // namespace vm
