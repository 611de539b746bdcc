// Feeds arbitrary server bytes to the MySQL driver after a valid handshake (or, by the first
// byte's choice, in place of the handshake's reply), running a few statements. Any outcome but a
// clean mysql::Error or a result is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/support/mysql_wire.h"
#include "platform/mysql/connection.h"
#include "platform/mysql/memory_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn::mysql;
    namespace wire = quarn::test::wire;
    if (size < 1) return 0;
    std::uint8_t mode = data[0];
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string server;
    switch (mode % 3) {
        case 0:
            server = wire::login() + rest;
            break;  // replies to the statements
        case 1:
            server = wire::packet(0, wire::handshake("caching_sha2_password")) + rest;
            break;  // the auth exchange
        default:
            server = rest;
            break;  // the handshake itself
    }
    std::size_t chunk = 1 + (mode >> 2) * 7;
    ConnectOptions o;
    o.user = "fuzz";
    o.password = "pw";
    try {
        auto c = Connection::open(std::make_unique<MemoryTransport>(server, chunk), o);
        for (int i = 0; i < 4 && c->isOpen(); ++i) {
            try {
                std::size_t cells = 0;
                c->query("SELECT 1", [&](const Row& row) {
                    for (const auto& v : row.values) cells += v ? v->size() : 1;
                });
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
