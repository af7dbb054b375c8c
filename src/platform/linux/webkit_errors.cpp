// The mapping was measured on this engine (WebKitGTK 4.1 with libsoup 3):
// a refused port gives G_IO_ERROR_CONNECTION_REFUSED, an unknown host
// G_RESOLVER_ERROR_NOT_FOUND, a connection reset by the server
// G_IO_ERROR_CONNECTION_CLOSED, a connection closed before any answer
// G_IO_ERROR_PARTIAL_INPUT, an answer that is not HTTP
// SOUP_SESSION_ERROR_PARSING, an untrusted certificate G_TLS_ERROR_BAD_CERTIFICATE
// (its faults told just before), a server that does not speak TLS
// G_TLS_ERROR_MISC, and a stopped or replaced load WEBKIT_NETWORK_ERROR_CANCELLED.
// A server that accepts and never answers gives no failure at all: the load
// waits, and only the loading screen's own limit ends the wait.
#include "platform/linux/webkit_errors.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace tessaril::platform::gtk {

namespace {

WebErrorStatus io_status(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED: return WebErrorStatus::operation_canceled;
    case G_IO_ERROR_CONNECTION_REFUSED: return WebErrorStatus::cannot_connect;
    case G_IO_ERROR_HOST_NOT_FOUND: return WebErrorStatus::host_name_not_resolved;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED: return WebErrorStatus::server_unreachable;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_NOT_CONNECTED: return WebErrorStatus::disconnected;
    case G_IO_ERROR_TIMED_OUT: return WebErrorStatus::timeout;
    // Cut mid-way, or closed before anything came back: the connection dropped.
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_PARTIAL_INPUT: return WebErrorStatus::connection_reset;
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH: return WebErrorStatus::proxy_authentication_required;
    default: return WebErrorStatus::unknown;
  }
}

WebErrorStatus certificate_status(GTlsCertificateFlags faults) {
  if (faults & G_TLS_CERTIFICATE_BAD_IDENTITY) return WebErrorStatus::certificate_common_name_incorrect;
  if (faults & G_TLS_CERTIFICATE_EXPIRED) return WebErrorStatus::certificate_expired;
  if (faults & G_TLS_CERTIFICATE_REVOKED) return WebErrorStatus::certificate_revoked;
  return WebErrorStatus::certificate_invalid;
}

WebErrorStatus soup_status(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING: return WebErrorStatus::invalid_server_response;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI: return WebErrorStatus::redirect_failed;
    default: return WebErrorStatus::unknown;
  }
}

}  // namespace

WebErrorStatus web_error_status(const GError* error, GTlsCertificateFlags tls_errors) {
  if (error == nullptr) return WebErrorStatus::unknown;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? WebErrorStatus::operation_canceled : WebErrorStatus::unknown;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    // A navigation this program's filter refused after it had started.
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? WebErrorStatus::operation_canceled
                                                                                       : WebErrorStatus::unknown;
  }
  if (error->domain == G_IO_ERROR) return io_status(error->code);
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_INTERNAL ? WebErrorStatus::unknown : WebErrorStatus::host_name_not_resolved;
  }
  if (error->domain == G_TLS_ERROR) {
    if (error->code == G_TLS_ERROR_BAD_CERTIFICATE) return certificate_status(tls_errors);
    if (error->code == G_TLS_ERROR_CERTIFICATE_REQUIRED) return WebErrorStatus::client_certificate_contains_errors;
    return WebErrorStatus::unknown;
  }
  if (error->domain == SOUP_SESSION_ERROR) return soup_status(error->code);
  return WebErrorStatus::unknown;
}

}  // namespace tessaril::platform::gtk
