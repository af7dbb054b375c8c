#pragma once
// What is taken out of the log before it leaves the computer: e-mail
// addresses, the query and fragment of web addresses, and the user's folder
// names (a "users" folder's name, the home folder /home/<name> and the
// $HOME prefix).
#include <string>
#include <string_view>

namespace tessaril::logship {

// Runs the passes one after another: e-mail addresses become "[email]", what
// follows the "?" or "#" of a web address up to the next blank becomes "…",
// the name in a users folder becomes "[user]", and the home folder ($HOME,
// when it is an absolute folder other than "/", and /home/<name>) becomes "[user]".
std::string redact(std::string_view text, std::string_view home);

std::string redact_emails(std::string_view text);
std::string redact_address_queries(std::string_view text);
std::string redact_user_folders(std::string_view text);
std::string redact_home_folders(std::string_view text, std::string_view home);

}  // namespace tessaril::logship
