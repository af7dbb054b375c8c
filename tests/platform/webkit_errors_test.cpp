// The engine's load errors as the navigation rules' statuses: the table of the
// errors this engine was measured to give (see webkit_errors.cpp) and their
// neighbours. The engine's own reports are tested in the shell's tests.
#include "platform/linux/webkit_errors.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>


using namespace tessaril;
using platform::WebErrorStatus;

namespace {

struct ErrorRow {
  const char* name;
  GQuark domain;
  int code;
  GTlsCertificateFlags tls;
  WebErrorStatus status;
};

}  // namespace

TEST(WebKitErrors, EachErrorOfTheEngineHasItsStatus) {
  const auto none = GTlsCertificateFlags(0);
  const ErrorRow rows[] = {
      // measured
      {"refused port", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, none, WebErrorStatus::cannot_connect},
      {"unknown host", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, none, WebErrorStatus::host_name_not_resolved},
      {"reset by the server", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, none, WebErrorStatus::connection_reset},
      {"closed before any answer", G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, none, WebErrorStatus::connection_reset},
      {"an answer that is not HTTP", SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, none,
       WebErrorStatus::invalid_server_response},
      {"untrusted certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_UNKNOWN_CA,
       WebErrorStatus::certificate_invalid},
      {"certificate of another host", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE,
       GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY),
       WebErrorStatus::certificate_common_name_incorrect},
      {"a server that speaks no TLS", G_TLS_ERROR, G_TLS_ERROR_MISC, none, WebErrorStatus::unknown},
      {"cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, none, WebErrorStatus::operation_canceled},
      // their neighbours
      {"no name server answer", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, none,
       WebErrorStatus::host_name_not_resolved},
      {"expired certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_EXPIRED,
       WebErrorStatus::certificate_expired},
      {"revoked certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_REVOKED,
       WebErrorStatus::certificate_revoked},
      {"a client certificate is wanted", G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, none,
       WebErrorStatus::client_certificate_contains_errors},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, none, WebErrorStatus::timeout},
      {"host unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, none, WebErrorStatus::server_unreachable},
      {"network unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, none, WebErrorStatus::disconnected},
      {"cancelled in GIO", G_IO_ERROR, G_IO_ERROR_CANCELLED, none, WebErrorStatus::operation_canceled},
      {"refused by this program's filter", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       none, WebErrorStatus::operation_canceled},
      {"a download, not a page", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, none,
       WebErrorStatus::unknown},
      {"too many redirects", SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, none,
       WebErrorStatus::redirect_failed},
      {"proxy wants a password", G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, none,
       WebErrorStatus::proxy_authentication_required},
      {"an unknown scheme", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, none, WebErrorStatus::unknown},
      {"anything else", G_IO_ERROR, G_IO_ERROR_FAILED, none, WebErrorStatus::unknown},
  };
  for (const auto& row : rows) {
    GError* error = g_error_new_literal(row.domain, row.code, row.name);
    EXPECT_EQ(platform::gtk::web_error_status(error, row.tls), row.status) << row.name;
    g_error_free(error);
  }
  EXPECT_EQ(platform::gtk::web_error_status(nullptr, GTlsCertificateFlags(0)), WebErrorStatus::unknown);
}
