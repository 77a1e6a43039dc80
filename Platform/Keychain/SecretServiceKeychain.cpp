/*
 * Turns each keychain call into one blocking libsecret search, store or clear, made under the
 * instance's mutex. The query becomes an attribute table that selects the item, and a GError from
 * libsecret ends in fail, which throws it as a KeychainError. The C objects are held by owners
 * with matching deleters, so they are released on the throwing paths too.
 */
#include "Platform/Keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>

namespace Platform {

namespace {

const SecretSchema& schema() {
    static const SecretSchema value = [] {
        SecretSchema made{};
        made.name = "com.quillmere.notes.GenericPassword";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[2] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // libsecret reads the attributes up to the first null name, so this entry ends the list.
        made.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return value;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    // The search hands over both the list and a reference to each item, so both are released here.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// The attribute table of an item; it points into `query`, which outlives it.
AttributesPtr attributesOf(const KeychainQuery& query) {
    // Created without free functions for keys and values: releasing the table leaves the literals
    // and the query's strings alone.
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    // Static because the returned table still holds this pointer after the function ends.
    static const char empty[] = "";
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("access_group"),
                        const_cast<char*>(query.accessGroup ? query.accessGroup->c_str() : empty));
    return table;
}

// Takes ownership of the error. The message is copied out first, since unwinding from the throw
// frees the GError.
[[noreturn]] void fail(GError* raw) {
    ErrorPtr error(raw);
    std::string message = error->message ? error->message : "";
    // Without a session bus or a secret service there is no keychain to use.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
        throw KeychainError::unavailable(std::move(message));
    }
    // Errors of other domains, libsecret's own among them, keep their numeric code.
    throw KeychainError::failure(error->code, std::move(message));
}

}  // namespace

std::optional<KeychainItem> SecretServiceKeychain::read(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    auto attributes = attributesOf(query);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search gives at most one item. The flags ask it to unlock a
    // locked item, which may prompt the person, and to load the secret along with it.
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        nullptr, &schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error));
    // A failed search and one without a match both give a null list, so the error must be checked
    // before the list.
    if (error) fail(error);
    if (!items) return std::nullopt;

    // Borrowed from the list, which must stay alive while the item is used.
    auto* item = static_cast<SecretItem*>(items->data);
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    // An item can be found and still have no loaded secret, for example when it stayed locked;
    // that is an error, not a missing item.
    if (!value) throw KeychainError::failure(SECRET_ERROR_IS_LOCKED, "the item's secret could not be read");
    gsize length = 0;
    // The bytes belong to `value` and are copied below. The length comes separately, so zero bytes
    // inside the data are kept.
    const gchar* bytes = secret_value_get(value.get(), &length);
    KeychainItem result;
    result.data.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                       reinterpret_cast<const std::uint8_t*>(bytes) + length);
    std::unique_ptr<gchar, GFree> label(secret_item_get_label(item));
    // An empty label reads as no comment, so an item written with an empty comment comes back with
    // none.
    if (label && *label.get() != '\0') result.comment = std::string(label.get());
    return result;
}

void SecretServiceKeychain::write(const KeychainQuery& query, const KeychainItem& item) {
    std::lock_guard guard(lock_);
    auto attributes = attributesOf(query);
    // The explicit size keeps zero bytes in the data from ending it early; libsecret makes its own
    // copy.
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(item.data.data()), static_cast<gssize>(item.data.size()),
                         "application/octet-stream"));
    std::string label = item.comment.value_or("");
    GError* error = nullptr;
    secret_password_storev_binary_sync(&schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       value.get(), nullptr, &error);
    if (error) fail(error);
}

void SecretServiceKeychain::remove(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    auto attributes = attributesOf(query);
    GError* error = nullptr;
    // The returned flag only tells whether something was removed. It is ignored, so removing an
    // absent item succeeds.
    secret_password_clearv_sync(&schema(), attributes.get(), nullptr, &error);
    if (error) fail(error);
}

}  // namespace Platform
