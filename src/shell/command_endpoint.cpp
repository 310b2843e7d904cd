// Browser mode's command endpoint: POST /ipc/<name>, handed to the program's
// command handler.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/asset_server_parts.hpp"

namespace morvane::shell::serving {

void answer_command(const CommandHandler& ipc, core::http::ServerRequest request, core::http::Respond respond) {
  // Relies on admission having checked the prefix, since it is cut off by length alone.
  // "/ipc/read%5Fall?x=1" gives "read_all".
  const std::optional<std::string> name = decoded_path(std::string_view(request.target).substr(kIpcPrefix.size()));
  // Checked after decoding, so "a%2Fb" is refused just like "a/b".
  if (!name || name->empty() || name->find('/') != std::string::npos) {
    return respond(text_answer(404, "No such command.\n"));
  }
  // The callback owns respond, because the command may end after this function has returned, and
  // on another thread.
  ipc(*name, std::move(request.body), [respond = std::move(respond)](bool resolved, std::string payload) {
    if (!resolved) return respond(text_answer(400, std::move(payload)));
    core::http::ServerResponse answer;
    answer.headers = {
        {"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
    answer.body = std::move(payload);
    respond(std::move(answer));
  });
}

}  // namespace morvane::shell::serving
