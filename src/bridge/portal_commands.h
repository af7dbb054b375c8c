#pragma once
// The local pages' ways into the portal: open_portal shows the portal window
// (at the page a path names, when it is one of the portal's own), and
// sign_out signs this computer out and sends the portal page to its sign-in.
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"
#include "shell/forget_portal.h"

#include <string_view>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

// Run in the portal page at sign-out: the page's own copy of the token goes,
// and the page goes to its sign-in.
inline constexpr std::string_view sign_out_script =
    "try { localStorage.removeItem('tessaril.auth.token'); } catch (e) {} location.assign('/login');";

struct PortalCommandNeeds {
  shell::AppHandle& app;
  RecorderSender recorder;        // told of the sign-out
  shell::CloseCoach close_coach;  // the coaching window's own close; empty until it is built
};

// open_portal {path: text, null or left out}: null once the portal window is
// asked to show; how the showing goes is the window code's to log. Only a
// path of another JSON type fails (the argument error), and nothing opens.
// sign_out: null once the token is gone from the slot and the credential
// store, the recorder is told, the portal's web data is forgotten and the
// portal page is sent to its sign-in; only a missing state fails it.
void register_portal_commands(Dispatcher& dispatcher, PortalCommandNeeds needs);

}  // namespace tessaril::bridge
