/*
 * Drives one client session with a MySQL server over a Transport: it frames packets, logs in and
 * runs text statements. Bytes come in through fill and are cut into payloads by readPacket, while
 * writePacket adds the headers; both advance seq_, which login and query set back to 0 when an
 * exchange starts. login settles capabilities_ and raises packetLimit_ on success, and readResult
 * later uses those capabilities to tell how a result set ends. Payloads are views into shared
 * buffers, so whatever must outlive the next readPacket has to be parsed or copied first. A
 * statement number guarded by watchMutex_ lets other threads wait for or abort the statement that
 * query is running.
 */
#include "platform/mysql/connection.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cstring>
#include <exception>

namespace quarn::mysql {

namespace {
constexpr std::size_t initialBuffer = 256 * 1024;
// The column count comes from the server, so readResult holds it to this bound before it reads any
// definitions.
constexpr std::size_t maxColumns = 65536;
constexpr std::string_view nativePlugin = "mysql_native_password";
constexpr std::string_view sha2Plugin = "caching_sha2_password";

// Keeps a copy of a secret only as long as needed.
struct Wiped {
    std::string s;
    // As a destructor this also runs when authentication throws, so the copy is overwritten on the
    // error paths too.
    ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};
}  // namespace

Connection::Connection(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {
    in_.resize(initialBuffer);
}

Connection::~Connection() { close(); }

std::unique_ptr<Connection> Connection::connect(const SocketAddress& address, const ConnectOptions& options) {
    return open(connectSocket(address, options.connectTimeout), options);
}

std::unique_ptr<Connection> Connection::open(std::unique_ptr<Transport> transport,
                                             const ConnectOptions& options) {
    std::unique_ptr<Connection> c(new Connection(std::move(transport)));
    // A failed login closes the transport with no last packet. The unique_ptr then destroys the
    // Connection, whose own close finds the transport already closed and sends no quit command.
    try {
        c->login(options);
    } catch (...) {
        c->transport_->close(nullptr, 0);
        throw;
    }
    return c;
}

bool Connection::isOpen() const { return transport_ && transport_->isOpen(); }
bool Connection::isTLS() const { return transport_ && transport_->isTLS(); }

// A transport that is no longer open, for example after abortStatement shut it down, still gets a
// close call, but with nothing to send.
void Connection::close() noexcept {
    if (!transport_ || !transport_->isOpen()) {
        if (transport_) transport_->close(nullptr, 0);
        return;
    }
    // A complete packet built by hand: payload length 1, sequence number 0, then the command byte
    // 0x01. writePacket is not used because it can throw, and this method is noexcept.
    static constexpr std::uint8_t quit[] = {1, 0, 0, 0, 0x01};
    transport_->close(quit, sizeof quit);
}

// Used once the stream can no longer be trusted to be in step, so no quit command is sent. The
// error is thrown on as a copy after the transport has closed.
void Connection::broken(const Error& e) {
    transport_->close(nullptr, 0);
    throw e;
}

// ---- framing

void Connection::fill(std::size_t need) {
    if (inEnd_ - inStart_ >= need) return;
    // Unread bytes move to the front only when the tail of the buffer is too short. With 256 KiB
    // of buffer, inStart_ at 200 KiB and a need of 100 KiB, only 56 KiB are left behind inStart_,
    // so they move.
    if (in_.size() - inStart_ < need) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    while (inEnd_ - inStart_ < need) {
        // Grow as the bytes arrive, so a packet header alone never costs its announced size.
        if (inEnd_ == in_.size()) in_.resize(std::min(need, in_.size() * 2));
        inEnd_ += transport_->read(in_.data() + inEnd_, in_.size() - inEnd_);
    }
}

// Returns a view into in_ for an ordinary packet, or into big_ when the payload was split. The
// header is three length bytes, lowest first, and a sequence number: 05 00 00 01 announces 5 bytes
// as packet 1.
std::span<const std::uint8_t> Connection::readPacket() {
    bool assembling = false;
    for (;;) {
        fill(4);
        const std::uint8_t* h = in_.data() + inStart_;
        std::size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
        std::uint8_t seq = h[3];
        if (seq != seq_)
            throw Error(
                Error::Kind::protocol,
                fmt::format(
                    "Malformed packet from the MySQL server at {}: packet {} arrived where {} was expected.",
                    transport_->label(), seq, seq_));
        // seq_ is one byte wide and wraps from 255 to 0, as the numbers in the packet headers do,
        // so long results keep matching.
        ++seq_;
        std::size_t have = assembling ? big_.size() : 0;
        // Checked before the payload is read. The subtraction cannot underflow, because every part
        // already in big_ passed this same check against the limit.
        if (len > packetLimit_ - have) tooLarge();
        fill(4 + len);
        // The pointer is taken only after fill, which may have moved the header; h must not be
        // used from here on.
        const std::uint8_t* p = in_.data() + inStart_ + 4;
        inStart_ += 4 + len;
        // A length of 0xFFFFFF means that the payload goes on in the next packet. One of exactly
        // 16777215 bytes is therefore followed by an empty packet, which ends the assembly below.
        if (!assembling && len < 0xFFFFFF) return {p, len};
        if (!assembling) big_.clear();
        assembling = true;
        big_.insert(big_.end(), p, p + len);
        if (len < 0xFFFFFF) return {big_.data(), big_.size()};
    }
}

void Connection::tooLarge() const {
    // The limit itself tells the phase: login sets it to maxLoginPayload and raises it only after
    // authentication has succeeded.
    if (packetLimit_ == maxLoginPayload)
        throw Error(Error::Kind::protocol,
                    fmt::format("The MySQL server at {} sent a packet larger than {} bytes "
                                "before the login ended.",
                                transport_->label(), packetLimit_));
    throw Error(Error::Kind::protocol,
                fmt::format("The MySQL server at {} sent a packet larger than {} bytes.", transport_->label(),
                            packetLimit_));
}

// Splits the payload into packets of up to 0xFFFFFF bytes and sends them in one write. The loop
// ends after a part shorter than that, so an empty payload still sends one header, and a payload
// of exactly 16777215 bytes gets an empty packet behind it.
void Connection::writePacket(std::span<const std::uint8_t> payload) {
    out_.clear();
    std::size_t off = 0;
    for (;;) {
        std::size_t n = std::min<std::size_t>(payload.size() - off, 0xFFFFFF);
        out_.push_back(n & 0xFF);
        out_.push_back((n >> 8) & 0xFF);
        out_.push_back((n >> 16) & 0xFF);
        out_.push_back(seq_++);
        out_.insert(out_.end(), payload.begin() + off, payload.begin() + off + n);
        off += n;
        if (n < 0xFFFFFF) break;
    }
    transport_->write(out_.data(), out_.size());
    // The buffer is a member that outlives the call and may just have held a password or a
    // scramble.
    OPENSSL_cleanse(out_.data(), out_.size());
}

// ---- login

void Connection::login(const ConnectOptions& options) {
    transport_->setDeadline(Clock::now() + options.connectTimeout);
    packetLimit_ = maxLoginPayload;
    seq_ = 0;
    handshake_ = parseHandshake(readPacket(), transport_->label());
    const std::string& where = transport_->label();
    if (!(handshake_.capabilities & cap::protocol41))
        throw Error(Error::Kind::protocol,
                    fmt::format("The MySQL server at {} is too old (no 4.1 protocol).", where));
    std::uint32_t want = cap::longPassword | cap::longFlag | cap::protocol41 | cap::transactions |
                         cap::secureConnection | cap::pluginAuth | cap::pluginAuthLenencData |
                         cap::deprecateEOF;
    if (!options.database.empty()) want |= cap::connectWithDB;
    // Only what both sides support stays set. Later parsing relies on this: without deprecateEOF
    // in the result, readResult expects a separate packet after the column definitions.
    capabilities_ = want & handshake_.capabilities;
    capabilities_ |= cap::protocol41;
    // Fails here instead of logging in without the requested database, which the caller would
    // notice only when statements ran against no default schema.
    if (!options.database.empty() && !(capabilities_ & cap::connectWithDB))
        throw Error(Error::Kind::protocol,
                    fmt::format("The MySQL server at {} does not accept a database at login.", where));
    if (options.tls) {
        // The ssl flag joins the capabilities only when the upgrade really happens. The request
        // goes out in the clear, and the handshake response with the user name and scramble
        // follows after startTLS. With requireTLS the error is thrown before either is sent.
        if (handshake_.capabilities & cap::ssl) {
            capabilities_ |= cap::ssl;
            writePacket(sslRequest(capabilities_));
            transport_->startTLS(*options.tls);
        } else if (options.requireTLS) {
            throw Error(
                Error::Kind::tls,
                fmt::format("The MySQL server at {} does not offer TLS, which this connection requires.",
                            where));
        }
    }
    std::string plugin = handshake_.authPlugin.empty() ? std::string(nativePlugin) : handshake_.authPlugin;
    if (plugin != nativePlugin && plugin != sha2Plugin) plugin = nativePlugin;  // answered by an auth switch
    Wiped pw{options.password.value_or("")};
    HandshakeResponse r;
    r.capabilities = capabilities_;
    r.user = options.user;
    r.authResponse = firstResponse(plugin, pw.s, handshake_.nonce);
    r.database = options.database;
    r.authPlugin = plugin;
    std::vector<std::uint8_t> packet = handshakeResponse(r);
    OPENSSL_cleanse(r.authResponse.data(), r.authResponse.size());
    writePacket(packet);
    OPENSSL_cleanse(packet.data(), packet.size());
    authenticate(options, plugin, handshake_.nonce);
    // The deadline covers login only. Left in place, it would cut off later statements; from here
    // on beginStatement sets a limit on idle time instead.
    transport_->setDeadline(std::nullopt);
    packetLimit_ = maxPayload;
}

// Computes the reply to a nonce for the named plugin. login replaces unknown plugin names before
// calling, so the error arises for a plugin that the server names in an auth switch.
std::string Connection::firstResponse(const std::string& plugin, const std::string& password,
                                      const std::string& nonce) {
    if (plugin == nativePlugin) return nativePasswordScramble(password, nonce);
    if (plugin == sha2Plugin) return cachingSha2Scramble(password, nonce);
    throw Error(Error::Kind::auth,
                fmt::format("The MySQL server at {} asks for the authentication plugin '{}', "
                            "which is not supported.",
                            transport_->label(), plugin));
}

// Answers the server's requests until it accepts or refuses the login. The first payload byte
// selects the step: 0x00 accepted, 0xFF refused, 0xFE switch to another plugin, 0x01 more data for
// the current one. plugin and nonce are own copies, since a switch replaces both and later rounds
// use the new values.
void Connection::authenticate(const ConnectOptions& options, std::string plugin, std::string nonce) {
    const std::string& where = transport_->label();
    Wiped pw{options.password.value_or("")};
    authPath_ = plugin == nativePlugin ? "native" : "sha2-fast";
    // The bound keeps a server that goes on asking for switches from holding the login in this
    // loop.
    for (int round = 0; round < 8; ++round) {
        std::span<const std::uint8_t> p = readPacket();
        if (p.empty())
            throw Error(
                Error::Kind::protocol,
                fmt::format("Malformed packet from the MySQL server at {}: an empty authentication reply.",
                            where));
        switch (p[0]) {
            case 0x00:
                parseOK(p, where);
                return;
            case 0xFF:
                throw parseERR(p, where);
            case 0xFE: {
                if (p.size() == 1)
                    throw Error(Error::Kind::auth,
                                fmt::format("The MySQL server at {} asks for the old password "
                                            "authentication, which is not supported.",
                                            where));
                PayloadReader rd(p, where);
                rd.u8();
                plugin = std::string(rd.nulString());
                std::string_view data = rd.rest();
                // The nonce is sent with a closing NUL that is not part of it: 21 bytes arrive and
                // 20 are kept.
                if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
                nonce = std::string(data);
                authPath_ = plugin == nativePlugin ? "native" : "sha2-fast";
                std::string resp = firstResponse(plugin, pw.s, nonce);
                writePacket({reinterpret_cast<const std::uint8_t*>(resp.data()), resp.size()});
                OPENSSL_cleanse(resp.data(), resp.size());
                break;
            }
            case 0x01: {
                if (plugin != sha2Plugin || p.size() < 2)
                    throw Error(
                        Error::Kind::protocol,
                        fmt::format(
                            "Malformed packet from the MySQL server at {}: unexpected authentication data.",
                            where));
                // The break leaves the switch and not the loop, so the next round reads the packet
                // with the final verdict.
                if (p[1] == 0x03) break;  // fast authentication succeeded; OK follows
                if (p[1] != 0x04)
                    throw Error(Error::Kind::protocol,
                                fmt::format("Malformed packet from the MySQL server at {}: unknown "
                                            "caching_sha2_password state {}.",
                                            where, int(p[1])));
                // State 0x04 asks for the password itself. Over TLS or a local transport it goes
                // out as it is, closed by a NUL; on other links it is first encrypted with the
                // server's RSA key, which is requested with the single byte 0x02.
                if (transport_->isTLS() || transport_->isLocal()) {
                    authPath_ = "sha2-full-tls";
                    Wiped clear{pw.s};
                    clear.s.push_back('\0');
                    writePacket({reinterpret_cast<const std::uint8_t*>(clear.s.data()), clear.s.size()});
                } else {
                    authPath_ = "sha2-rsa";
                    static constexpr std::uint8_t askKey[] = {0x02};
                    writePacket(askKey);
                    std::span<const std::uint8_t> k = readPacket();
                    if (!k.empty() && k[0] == 0xFF) throw parseERR(k, where);
                    if (k.size() < 2 || k[0] != 0x01)
                        throw Error(
                            Error::Kind::protocol,
                            fmt::format(
                                "Malformed packet from the MySQL server at {}: no public key in its reply.",
                                where));
                    // The first byte is the 0x01 marker, and the key text starts behind it. The
                    // text is copied out of the read buffer, with the marker left off.
                    std::string pem(reinterpret_cast<const char*>(k.data()) + 1, k.size() - 1);
                    std::string enc = rsaEncryptPassword(pw.s, nonce, pem, where);
                    writePacket({reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size()});
                }
                break;
            }
            default:
                throw Error(Error::Kind::protocol,
                            fmt::format("Malformed packet from the MySQL server at {}: unexpected "
                                        "authentication reply 0x{:02X}.",
                                        where, int(p[0])));
        }
    }
    throw Error(Error::Kind::protocol,
                fmt::format("The MySQL server at {} did not finish authentication.", where));
}

// ---- queries

QueryOutcome Connection::query(std::string_view sql, const std::function<void(const Row&)>& onRow) {
    if (!transport_->isOpen())
        throw Error(Error::Kind::closed,
                    fmt::format("The connection to the MySQL server at {} is closed.", transport_->label()));
    beginStatement();
    // Declared outside the try block, so it is destroyed after the handler below has run. A thread
    // waiting for the end of a failed statement therefore wakes up when the transport is already
    // closed.
    struct Ended {
        Connection& c;
        ~Ended() { c.endStatement(); }
    } ended{*this};
    try {
        // Each command starts a new exchange, and the server numbers its reply on from the
        // command's packet 0.
        seq_ = 0;
        std::vector<std::uint8_t> payload;
        payload.reserve(sql.size() + 1);
        payload.push_back(0x03);
        payload.insert(payload.end(), sql.begin(), sql.end());
        writePacket(payload);
        return readResult(onRow);
    } catch (const Error& e) {
        // A server error is a complete reply, so the session is still in step. Other kinds of
        // Error close the connection, because unread bytes could be taken for the next reply.
        if (e.kind() != Error::Kind::server) broken(e);
        throw;
    }
}

// Numbers come from a counter that only goes up, so a watcher holding an old number does not match
// a later statement.
void Connection::beginStatement() {
    {
        std::lock_guard lock(watchMutex_);
        running_ = ++lastStatement_;
    }
    transport_->setIdleTimeout(idleLimit_);
}

void Connection::endStatement() noexcept {
    transport_->setIdleTimeout(std::nullopt);
    {
        std::lock_guard lock(watchMutex_);
        running_ = 0;
    }
    statementEnded_.notify_all();
}

std::uint64_t Connection::runningStatement() const {
    std::lock_guard lock(watchMutex_);
    return running_;
}

bool Connection::waitForStatementEnd(std::uint64_t id, Clock::time_point deadline) const {
    std::unique_lock lock(watchMutex_);
    // Any other value counts as ended: a waiter for statement 7 returns true both when running_ is
    // 0 and when statement 8 has already begun.
    return statementEnded_.wait_until(lock, deadline, [&] { return running_ != id; });
}

bool Connection::abortStatement(std::uint64_t id, const std::string& reason) {
    // The lock is held across shutdown. Released earlier, statement 7 could end and 8 begin
    // between the check and the shutdown, and the wrong statement would be cut off. An id of 0 is
    // refused because it would match the idle state.
    std::lock_guard lock(watchMutex_);
    if (id == 0 || running_ != id) return false;
    transport_->shutdown(reason);
    return true;
}

// Reads every result the statement produces but returns the outcome of the first and passes only
// that one's rows to onRow. Later results are read and dropped, since leftover packets would be
// taken for the reply to the next command. An error packet in a later result still fails the whole
// call.
QueryOutcome Connection::readResult(const std::function<void(const Row&)>& onRow) {
    const std::string& where = transport_->label();
    auto bad = [&](const char* what) {
        return Error(Error::Kind::protocol,
                     fmt::format("Malformed packet from the MySQL server at {}: {}.", where, what));
    };
    QueryOutcome first;
    bool firstDone = false;
    std::exception_ptr callbackError;
    for (;;) {
        QueryOutcome out;
        std::span<const std::uint8_t> p = readPacket();
        if (p.empty()) throw bad("an empty reply");
        std::uint16_t status = 0;
        if (p[0] == 0x00) {
            OKPacket ok = parseOK(p, where);
            out.affectedRows = ok.affectedRows;
            out.lastInsertID = ok.lastInsertID;
            out.warnings = ok.warnings;
            status = out.status = ok.status;
        } else if (p[0] == 0xFF) {
            throw parseERR(p, where);
        } else if (p[0] == 0xFB) {
            // LOCAL INFILE request: never granted; an empty packet refuses it and the server answers.
            writePacket({});
            continue;
        } else {
            PayloadReader rd(p, where);
            std::uint64_t count = rd.lenenc();
            // The packet must hold the count and nothing else. A count of 3 is the single byte 03,
            // while 300 is FC 2C 01.
            if (count == 0 || count > maxColumns || !rd.atEnd()) throw bad("an invalid column count");
            out.hadResultSet = true;
            columns_.clear();
            for (std::uint64_t i = 0; i < count; ++i)
                columns_.push_back(parseColumnDefinition(readPacket(), where));
            if (!(capabilities_ & cap::deprecateEOF)) {
                std::span<const std::uint8_t> e = readPacket();
                if (e.empty() || e[0] != 0xFE || e.size() >= 9) throw bad("no end of the column definitions");
            }
            values_.assign(columns_.size(), std::nullopt);
            bool deliver = !firstDone && onRow;
            for (;;) {
                std::span<const std::uint8_t> r = readPacket();
                if (r.empty()) throw bad("an empty row");
                // The size decides because a row can begin with 0xFE too, as the prefix of an
                // eight-byte string length. Such a row has at least 1 + 8 = 9 bytes, so a shorter
                // packet is the end marker.
                if (r[0] == 0xFE && r.size() < 9) {
                    if (capabilities_ & cap::deprecateEOF) {
                        OKPacket ok = parseOK(r, where);
                        out.warnings = ok.warnings;
                        status = ok.status;
                    } else {
                        status = parseEOFStatus(r, where);
                    }
                    out.status = status;
                    break;
                }
                if (r[0] == 0xFF) {
                    // An exception from the callback came first and takes precedence over the
                    // server's error.
                    if (callbackError) std::rethrow_exception(callbackError);
                    throw parseERR(r, where);
                }
                ++out.rowCount;
                if (!deliver || callbackError) continue;
                PayloadReader vr(r, where);
                // Values become views into the current packet, valid until the next readPacket. A
                // leading 0xFB stands for NULL and has to be tested first, since lenencString
                // rejects it as a length. A row with too few values throws inside the reader.
                for (auto& v : values_) {
                    if (vr.peek() == 0xFB) {
                        vr.u8();
                        v.reset();
                    } else {
                        v = vr.lenencString();
                    }
                }
                if (!vr.atEnd()) throw bad("a row longer than its columns");
                try {
                    onRow(Row{columns_, values_});
                } catch (...) {
                    callbackError = std::current_exception();  // read the rest so the session stays in step
                }
            }
        }
        if (!firstDone) {
            first = out;
            firstDone = true;
        }
        // The status flag of the result just read, not of the first one, tells whether another
        // follows.
        if (!(status & serverMoreResultsExist)) break;
    }
    if (callbackError) std::rethrow_exception(callbackError);
    return first;
}

std::vector<std::vector<std::optional<std::string>>> Connection::queryAll(std::string_view sql) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    // The values are copied into strings because the next packet read invalidates the views. As
    // query delivers only the first result set, rows of later ones do not appear here.
    query(sql, [&](const Row& row) {
        auto& out = rows.emplace_back();
        out.reserve(row.values.size());
        for (const auto& v : row.values)
            out.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    });
    return rows;
}

}  // namespace quarn::mysql
