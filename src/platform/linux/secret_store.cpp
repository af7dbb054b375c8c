// The credential store on the Secret Service (gnome-keyring, KWallet and the
// like), through libsecret's synchronous calls. A credential is one item of
// the default collection with the attributes service and user.
#include "build_config.h"
#include "platform/credential_store.h"
#include "platform/linux/glib_error.h"
#include "runtime/result.h"

#include <libsecret/secret.h>

namespace tessaril::platform {

namespace {

std::string take_error(GError* error) { return glib::take_error(error, "the Secret Service failed"); }

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(SecretService* service, std::string_view service_name, std::string_view user, UserWait read_waits)
      : service_(service), service_name_(service_name), user_(user), read_waits_(std::move(read_waits)),
        schema_name_(std::string(build::app_id) + ".Credential") {
    schema_.name = schema_name_.c_str();
    // Items are found by their attributes; the schema name is only a label.
    schema_.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  ~SecretServiceEntry() override { g_object_unref(service_); }

  // Found first without unlocking anything, so that an unlock, which asks
  // the user, is told apart from the store's own work.
  runtime::Result<std::optional<std::string>> read() override {
    GError* error = nullptr;
    GHashTable* attributes =
        secret_attributes_build(&schema_, "service", service_name_.c_str(), "user", user_.c_str(), nullptr);
    GList* found = secret_service_search_sync(service_, &schema_, attributes, SECRET_SEARCH_NONE, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
      g_list_free_full(found, g_object_unref);
      return tl::unexpected(take_error(error));
    }
    if (!found) return std::optional<std::string>();
    // The first is an unlocked one when there is one.
    SecretItem* item = SECRET_ITEM(g_object_ref(found->data));
    g_list_free_full(found, g_object_unref);
    struct Unref {
      SecretItem* item;
      ~Unref() { g_object_unref(item); }
    } unref{item};
    if (secret_item_get_locked(item)) {
      GList* locked = g_list_append(nullptr, item);
      if (read_waits_.begins) read_waits_.begins();
      secret_service_unlock_sync(service_, locked, nullptr, nullptr, &error);
      if (read_waits_.ends) read_waits_.ends();
      g_list_free(locked);
      if (error) return tl::unexpected(take_error(error));
      // Dismissed: the token is not read, as when the store cannot be reached.
      if (secret_item_get_locked(item)) return tl::unexpected(std::string("the credential store stayed locked"));
    }
    if (!secret_item_load_secret_sync(item, nullptr, &error) || error) return tl::unexpected(take_error(error));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  runtime::Result<> write(std::string_view secret) override {
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = service_name_ + " (" + user_ + ")";
    gboolean ok = secret_password_store_binary_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &error, "service", service_name_.c_str(), "user",
                                                    user_.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok || error) return tl::unexpected(take_error(error));
    return {};
  }

  runtime::Result<> remove() override {
    GError* error = nullptr;
    // FALSE without an error: there was nothing to delete.
    secret_password_clear_sync(&schema_, nullptr, &error, "service", service_name_.c_str(), "user", user_.c_str(),
                               nullptr);
    if (error) return tl::unexpected(take_error(error));
    return {};
  }

 private:
  SecretService* service_;
  std::string service_name_;
  std::string user_;
  UserWait read_waits_;
  std::string schema_name_;
  SecretSchema schema_{};
};

}  // namespace

runtime::Result<std::shared_ptr<CredentialEntry>> open_credential(std::string_view service, std::string_view user,
                                                                  UserWait read_waits) {
  GError* error = nullptr;
  // Connects to the session bus and the Secret Service on it; no bus, no store.
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!secret_service) return tl::unexpected(take_error(error));
  if (error) g_error_free(error);
  return std::shared_ptr<CredentialEntry>(std::make_shared<SecretServiceEntry>(secret_service, service, user, std::move(read_waits)));
}

}  // namespace tessaril::platform
