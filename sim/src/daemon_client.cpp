/* Control commands to a running simulator daemon. */
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vmk_mgmt_protocol.h"
#include "vtfcsim/host.h"

namespace vtfcsim {

// Each call opens its own connection, sends one control frame, waits for one reply and closes
// again, so no state is kept between commands. Failures of the socket, the exchange or the reply's
// JSON are thrown as std::runtime_error, with the path in most messages.
nlohmann::json daemon_control(const nlohmann::json &command, const std::string &socket_path) {
    using namespace vmkmgmt::wire;
    std::string path = socket_path.empty() ? std::string(vmkmgmt::socket_path()) : socket_path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, because the copy below includes the
    // terminating NUL.
    if (path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Closes the socket on every way out, including the throws below. It is created only after fd
    // is known to be valid.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("no simulator daemon at " + path + ": " + std::strerror(errno));
    std::string text = command.dump();
    if (text.size() > VMK_WIRE_MAX_CONTROL)
        throw std::runtime_error("control command of " + std::to_string(text.size()) +
                                 " bytes is larger than the daemon takes (" +
                                 std::to_string(VMK_WIRE_MAX_CONTROL) + " bytes)");
    /* A daemon that refuses the connection (too many clients) answers ERROR
     * and closes, possibly before the command is sent: its answer is read
     * even when the send failed. */
    bool sent = send_frame(fd, VMK_WIRE_CONTROL, text.data(), text.size());
    uint16_t type = 0;
    std::vector<uint8_t> reply;
    // After a failed send only an ERROR frame counts as an answer; anything else is reported as a
    // send failure.
    if (recv_frame(fd, type, reply) != RecvResult::ok || (!sent && type != VMK_WIRE_ERROR))
        throw std::runtime_error("simulator daemon at " + path + (sent ? ": no reply" : ": send failed"));
    if (type == VMK_WIRE_ERROR) {
        // The message text starts after the first 4 bytes of the payload; a shorter payload gives
        // an empty message.
        std::string msg = reply.size() > 4 ? std::string(reply.begin() + 4, reply.end()) : "";
        throw std::runtime_error("simulator daemon at " + path + " refused the command: " + msg);
    }
    // A proper answer carries the request's own type with the reply bit added.
    if (type != (VMK_WIRE_CONTROL | VMK_WIRE_REPLY))
        throw std::runtime_error("simulator daemon at " + path + ": unexpected reply");
    try {
        return nlohmann::json::parse(reply.begin(), reply.end());
    } catch (const nlohmann::json::parse_error &e) {
        // Rethrown as a runtime_error so that callers can handle a garbled reply like the other
        // failures.
        throw std::runtime_error("simulator daemon at " + path + ": bad reply: " + e.what());
    }
}

} // namespace vtfcsim
