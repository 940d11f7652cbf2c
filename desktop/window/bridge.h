// The text of the script interface for a page, with its transport and token filled in.
#pragma once

#include <string>
#include <string_view>

namespace window::bridge {

enum class Transport {
  WebKit,  // the window's script message handler; events arrive through script evaluation
  Http,    // the harness: POST /__harness/ipc and the event stream /__harness/events
};

std::string script(Transport transport, std::string_view token);

// The script that hands one event or channel message (a JSON text) to the page's interface.
std::string delivery_script(std::string_view message_json);

}  // namespace window::bridge
