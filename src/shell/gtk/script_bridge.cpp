// The command bridge between the page script and the program: the page's
// messages become the host's calls, and their answers go back to the page.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/policy.hpp"
#include "shell/gtk/window.hpp"

namespace morvane::shell::gtk {
namespace {

constexpr const char* kHandlerName = "morvane";

// ---- Answers travel back on the user-interface thread ----

// Owns one reference to the page's pending reply and to the JavaScript
// context its message came in (which makes the answer's value). Commands
// answer on a worker thread, but WebKit objects belong to the user-interface
// thread, so the answer and the last references are handed over to the main
// loop.
class ReplyChannel {
 public:
  ReplyChannel(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    // Reached only when no answer came: just give the reference back.
    if (reply_ != nullptr) post(std::exchange(reply_, nullptr), std::nullopt);
  }

  void answer(bool resolved, std::string payload) {
    post(std::exchange(reply_, nullptr), Answer{resolved, std::move(payload)});
  }

 private:
  struct Answer {
    bool resolved;
    std::string payload;  // JSON text, or the error text
  };
  struct Delivery {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
    std::optional<Answer> answer;
  };

  void post(WebKitScriptMessageReply* reply, std::optional<Answer> answer) {
    if (reply == nullptr) return;
    auto* delivery = new Delivery{context_, reply, std::move(answer)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &deliver, delivery,
                               [](gpointer data) { delete static_cast<Delivery*>(data); });
  }

  static gboolean deliver(gpointer data) {
    auto& delivery = *static_cast<Delivery*>(data);
    if (delivery.answer) {
      if (delivery.answer->resolved) {
        // The bridge script parses the JSON text, as a browser's fetch would.
        JSCValue* value = jsc_value_new_string(delivery.context, delivery.answer->payload.c_str());
        webkit_script_message_reply_return_value(delivery.reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(delivery.reply, delivery.answer->payload.c_str());
      }
    }
    webkit_script_message_reply_unref(delivery.reply);
    g_object_unref(delivery.context);
    return G_SOURCE_REMOVE;
  }

  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

// ---- The page's calls ----

// A property of a message object (undefined when absent).
struct Property {
  Property(JSCValue* object, const char* name) : value(jsc_value_object_get_property(object, name)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() { g_object_unref(value); }
  std::optional<std::string> text() const {
    if (!jsc_value_is_string(value)) return std::nullopt;
    char* chars = jsc_value_to_string(value);
    std::string copy(chars);
    g_free(chars);
    return copy;
  }
  JSCValue* value;
};

// A value of the page as JSON text; none for undefined, functions and the like.
std::optional<std::string> json_of(JSCValue* value) {
  const std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), &g_free);
  if (text == nullptr) return std::nullopt;
  return std::string(text.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // WebKit does not say which frame posted. The key lives only in the bridge
  // script, which runs only in the top frame of a page of our origin (and
  // no other origin can read that frame's closures); the shown page must be
  // ours as well.
  const char* shown = webkit_web_view_get_uri(shell.view);
  if (!jsc_value_is_object(message) || shown == nullptr || !same_origin(shown, shell.origin) ||
      Property(message, "key").text() != shell.key) {
    webkit_script_message_reply_return_error_message(reply, "Calls are accepted only from the application's pages");
    return TRUE;
  }
  const Property name(message, "name");
  const std::optional<std::string> command = name.text();
  if (!command) {
    webkit_script_message_reply_return_error_message(reply, "A call needs a command name");
    return TRUE;
  }
  // The arguments are read by the program: `bytes` when the page sent bytes, else `args`.
  const Property bytes(message, "bytes");
  const bool sends_bytes = !jsc_value_is_undefined(bytes.value);
  PageCall call{.name = *command,
                .bytes = sends_bytes,
                .json = json_of(sends_bytes ? bytes.value : Property(message, "args").value)};
  auto channel = std::make_shared<ReplyChannel>(message, reply);
  shell.host.call(std::move(call),
                  [channel](bool resolved, std::string payload) { channel->answer(resolved, std::move(payload)); });
  return TRUE;
}

}  // namespace

WebKitUserContentManager* script_bridge(Shell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before registering, so no message can arrive unheard.
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  const std::string source = shell.host.bridge_script(kHandlerName, shell.origin, shell.key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

}  // namespace morvane::shell::gtk
