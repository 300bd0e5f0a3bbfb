/*
 * Talks to the D-Bus session bus through libdbus on a private connection. connect finds the bus
 * address, opens the connection and registers it with a Hello call under a short timeout;
 * nameHasOwner asks the bus daemon whether a name is taken; sendNotification emits a signal
 * carrying the JSON text and waits a bounded time for it to be written. Once connect, nameHasOwner
 * or sendNotification has exchanged data with the bus, dropIncoming empties the incoming queue,
 * since nothing here reads messages. m_connection is null whenever no connection is held;
 * disconnect and the destructor close and release it.
 */
#include "plugins/xplane/SessionBus.h"

#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace Orvane::Skyrelay::XPlane
{

namespace
{
// Bounds in milliseconds on the Hello registration, on other method calls and on flushing a
// signal, limiting how long the worker blocks on one bus call.
constexpr int kHelloTimeoutMs = 2000;
constexpr int kCallTimeoutMs = 1000;
constexpr int kFlushTimeoutMs = 1000;

// The bus daemon's own name, object path and interface, used for Hello and NameHasOwner.
const char* const kBusService = "org.freedesktop.DBus";
const char* const kBusPath = "/org/freedesktop/DBus";
const char* const kBusInterface = "org.freedesktop.DBus";

// Initialises a DBusError and frees it, with any message libdbus stored in it, on scope exit.
struct Error
{
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError error;
};

// Owns one message reference and releases it on scope exit; a null message, as from a failed
// allocation, is allowed.
struct Message
{
    explicit Message(DBusMessage* m) : message(m) {}
    ~Message()
    {
        if (message)
            dbus_message_unref(message);
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    DBusMessage* message;
};
} // namespace

SessionBus::~SessionBus()
{
    disconnect();
}

std::string SessionBus::address()
{
    // The environment's address wins; otherwise $XDG_RUNTIME_DIR/bus is used only when it is a
    // socket, e.g. /run/user/1000/bus becomes unix:path=/run/user/1000/bus. "" means no bus was
    // found.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info
        {
        };
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

bool SessionBus::connect(std::string* error)
{
    // Any earlier connection is dropped first, so at most one is held.
    disconnect();
    const std::string where = address();
    if (where.empty()) {
        *error = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return false;
    }
    // The connection is used by the relay link's worker alone, but libdbus keeps global state.
    dbus_threads_init_default();

    Error failure;
    // A private connection belongs to this object alone, so closing it touches no other libdbus
    // user in the process; libdbus requires a private connection to be closed before its last
    // unref.
    DBusConnection* connection = dbus_connection_open_private(where.c_str(), &failure.error);
    if (!connection) {
        *error = std::string("cannot connect to the session bus: ") +
                 (failure.error.message ? failure.error.message : "unknown error");
        return false;
    }
    // A lost bus must not make libdbus exit the simulator's process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);

    // Hello registers the connection; dbus_bus_register would wait up to 25 s for a stuck bus.
    Message hello(dbus_message_new_method_call(kBusService, kBusPath, kBusInterface, "Hello"));
    // When the call could not be allocated nothing is sent, and the failure is reported as no
    // answer.
    Message reply(hello.message ? dbus_connection_send_with_reply_and_block(connection, hello.message, kHelloTimeoutMs,
                                                                            &failure.error)
                                : nullptr);
    const char* uniqueName = nullptr;
    // The reply's string is the unique name the bus assigned; recording it on the connection
    // finishes the registration.
    if (!reply.message ||
        !dbus_message_get_args(reply.message, &failure.error, DBUS_TYPE_STRING, &uniqueName, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(connection, uniqueName)) {
        *error = std::string("the session bus did not register us: ") +
                 (failure.error.message ? failure.error.message : "no answer");
        // A connection that never became usable is closed and released here, and m_connection
        // stays null.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return false;
    }
    m_connection = connection;
    // Signals that arrived during Hello, such as NameAcquired, are discarded at once.
    dropIncoming();
    return true;
}

bool SessionBus::isConnected() const
{
    // Also false once libdbus has seen the socket close, even though m_connection is still set.
    return m_connection && dbus_connection_get_is_connected(m_connection);
}

void SessionBus::disconnect()
{
    if (!m_connection)
        return;
    // Close before unref, as libdbus requires for private connections.
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
    m_connection = nullptr;
}

void SessionBus::dropIncoming()
{
    // Nothing here listens: signals the bus sends us (NameAcquired and the like) are discarded, so
    // the incoming queue never grows.
    while (DBusMessage* message = dbus_connection_pop_message(m_connection))
        dbus_message_unref(message);
}

bool SessionBus::nameHasOwner(const char* name)
{
    if (!isConnected())
        return false;
    Message call(dbus_message_new_method_call(kBusService, kBusPath, kBusInterface, "NameHasOwner"));
    // dbus_message_append_args takes the address of the string pointer, not the string.
    if (!call.message || !dbus_message_append_args(call.message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return false;
    Error failure;
    // Blocks for at most kCallTimeoutMs; a timeout or error leaves the reply null.
    Message reply(
        dbus_connection_send_with_reply_and_block(m_connection, call.message, kCallTimeoutMs, &failure.error));
    dbus_bool_t owned = FALSE;
    const bool answered = reply.message && dbus_message_get_args(reply.message, &failure.error, DBUS_TYPE_BOOLEAN,
                                                                 &owned, DBUS_TYPE_INVALID);
    dropIncoming();
    // A missing or malformed reply counts as no owner.
    return answered && owned;
}

bool SessionBus::sendNotification(const char* json, std::size_t length)
{
    if (!isConnected())
        return false;
    // The text must be valid UTF-8 for libdbus (it aborts otherwise): ours is ASCII, and anything
    // else is refused here rather than risk the simulator.
    if (!dbus_validate_utf8(json, nullptr) || length != std::char_traits<char>::length(json))
        return false;

    // By now the text is valid UTF-8 and its length matches its C-string length, so it has no
    // embedded zero; it goes out as a broadcast signal with no destination, member notification on
    // interface com.orvane.skyrelay.
    Message signal(dbus_message_new_signal("/com/orvane/skyrelay", "com.orvane.skyrelay", "notification"));
    if (!signal.message)
        return false;
    DBusMessageIter arguments;
    DBusMessageIter dictionary;
    DBusMessageIter entry;
    // The body is a{ss} with one entry mapping "data" to the JSON text; append_basic takes the
    // address of each string pointer.
    const char* key = "data";
    dbus_message_iter_init_append(signal.message, &arguments);
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{ss}", &dictionary))
        return false;
    bool ok = dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
              dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
              dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &json) &&
              dbus_message_iter_close_container(&dictionary, &entry);
    // The outer close runs before ok is tested, so it is attempted even after a failed entry, and
    // ok carries either failure.
    ok = dbus_message_iter_close_container(&arguments, &dictionary) && ok;
    // dbus_connection_send only queues the message; the loop below writes it out.
    if (!ok || !dbus_connection_send(m_connection, signal.message, nullptr))
        return false;

    // Written out, but never waiting longer than a second on a bus that does not read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushTimeoutMs);
    // Each read_write waits no longer than the time left, and the loop ends once the queue is
    // empty, the connection drops or the deadline passes.
    while (dbus_connection_has_messages_to_send(m_connection) && isConnected()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        dbus_connection_read_write(m_connection, static_cast<int>(left));
    }
    dropIncoming();
    // True only when the signal has left the outgoing queue and the connection is still up.
    return isConnected() && !dbus_connection_has_messages_to_send(m_connection);
}

} // namespace Orvane::Skyrelay::XPlane
