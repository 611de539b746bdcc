/*
 * Builds a ZIP archive in one forward pass over a byte sink, going back only to fill in each
 * finished entry's header. An entry runs through begin, write and end: the first two feed a
 * running size and checksum, and the last patches them in and adds a matching record to an
 * in-memory directory. finish writes that directory and the end record. Appended bytes pass
 * through one size check, and the open and finished flags turn calls in the wrong order into
 * logic_error.
 */
#include "core/data/zip_writer.h"

#include <array>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "platform/date_format.h"

namespace quarn {

namespace {

// The largest value a 32-bit size or offset field holds. Totals are compared with it in 64 bits
// before anything is narrowed for a header.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// Each slot holds a byte's checksum after eight shifts, so checksum can take a whole byte per
// step. For 128, seven shifts bring the bit down to 1 and the eighth gives 0xEDB88320.
const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Low byte first, as ZIP stores its numbers: 0x0800 goes out as 00 08.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// From "version needed" to the extra-field length: the same in the local header and the central record.
void putEntryFields(std::string& out, std::pair<std::uint16_t, std::uint16_t> stamp, std::uint32_t crc,
                    std::uint32_t size, std::size_t nameLength) {
    put16(out, 20);
    put16(out, 0x0800);  // names are UTF-8
    put16(out, 0);       // stored
    put16(out, stamp.first);
    put16(out, stamp.second);
    put32(out, crc);
    // Compressed size, then uncompressed size; they are equal because entries are stored.
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint16_t>(nameLength));
    put16(out, 0);
}

[[noreturn]] void tooLarge(std::string_view what) {
    throw DataError(std::string(what) +
                    " would pass the 4 GiB limit of a ZIP archive without ZIP64; nothing was written.");
}

}  // namespace

std::uint32_t CRC32::checksum(std::string_view bytes, std::uint32_t previous) {
    const auto& table = crcTable();  // a function-local static: built once, safely under concurrent first use
    // The inversion here undoes the one on return, so a previous result continues where it
    // stopped, and the default 0 starts from all ones.
    std::uint32_t r = previous ^ 0xFFFFFFFFu;
    for (unsigned char b : bytes) r = table[(r ^ b) & 0xFF] ^ (r >> 8);
    return r ^ 0xFFFFFFFFu;
}

std::pair<std::uint16_t, std::uint16_t> ZipWriter::dosTimestamp(
    std::chrono::system_clock::time_point instant) {
    const platform::CivilTime local = platform::localTime(std::chrono::floor<std::chrono::seconds>(instant));
    const int year = local.year, month = local.month, day = local.day, hour = local.hour,
              minute = local.minute, second = local.second;
    // The field has seven bits, 0 to 127, counted from 1980; without the clamp other years would
    // spill out of it.
    int yearField = year < 1980 ? 0 : (year > 2107 ? 127 : year - 1980);
    // Seconds have five bits and are halved, so an odd second is lost: 13:45:30 gives 26624 + 1440
    // + 15 = 28079.
    auto time = static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2);
    auto date = static_cast<std::uint16_t>(yearField * 512 + month * 32 + day);
    return {time, date};
}

void ZipWriter::append(std::string_view bytes) {
    if (out_.size() + bytes.size() > kMax32) tooLarge("The archive");
    out_.append(bytes);
}

void ZipWriter::add(std::string_view name, std::string_view data) {
    begin(name);
    write(data);
    end();
}

void ZipWriter::begin(std::string_view name) {
    if (open_ || finished_) throw std::logic_error("ZIP entry begun while another is open or after finish");
    if (name.size() > 0xFFFF) throw DataError("A ZIP entry name longer than 65,535 bytes can't be written.");
    if (entryCount_ == 0xFFFF) throw DataError("A ZIP archive without ZIP64 holds at most 65,535 entries.");
    name_ = std::string(name);
    // Taken before the header is appended, since both the patch in end() and the central record
    // need the header's own start.
    headerOffset_ = out_.size();
    dataSize_ = 0;
    crc_ = 0;
    stamp_ = dosTimestamp(std::chrono::system_clock::now());
    std::string h;
    put32(h, 0x04034B50);
    putEntryFields(h, stamp_, 0, 0, name_.size());  // CRC and sizes filled in by end()
    h += name_;
    append(h);
    open_ = true;
}

void ZipWriter::write(std::string_view data) {
    if (!open_) throw std::logic_error("ZIP entry data written with no entry open");
    if (dataSize_ + data.size() > kMax32) tooLarge("The entry " + name_);
    // The checksum and size change only after the bytes are in the sink, so they don't count a
    // piece that append refused.
    append(data);
    crc_ = CRC32::checksum(data, crc_);
    dataSize_ += data.size();
}

void ZipWriter::end() {
    if (!open_) throw std::logic_error("ZIP entry ended with no entry open");
    std::string fill;
    put32(fill, crc_);
    put32(fill, static_cast<std::uint32_t>(dataSize_));
    put32(fill, static_cast<std::uint32_t>(dataSize_));
    // The CRC sits 14 bytes into the local header, after the 4-byte signature and five 2-byte
    // fields, with the two sizes right behind it.
    out_.overwrite(headerOffset_ + 14, fill);

    std::string& c = centralDirectory_;
    put32(c, 0x02014B50);
    put16(c, 20);  // version made by
    putEntryFields(c, stamp_, crc_, static_cast<std::uint32_t>(dataSize_), name_.size());
    put16(c, 0);  // comment length
    put16(c, 0);  // disk number
    put16(c, 0);  // internal attributes
    put32(c, 0);  // external attributes
    put32(c, static_cast<std::uint32_t>(headerOffset_));
    c += name_;
    ++entryCount_;
    open_ = false;
}

void ZipWriter::finish() {
    if (open_ || finished_) throw std::logic_error("ZIP archive finished with an entry open or twice");
    // The directory starts where the entries end, so the offset must be read before the directory
    // is appended.
    std::uint64_t offset = out_.size();
    std::string end;
    put32(end, 0x06054B50);
    put16(end, 0);
    put16(end, 0);
    put16(end, entryCount_);
    put16(end, entryCount_);
    put32(end, static_cast<std::uint32_t>(centralDirectory_.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    // Checked for both parts together before either is appended, so a refused archive doesn't get
    // a directory without its end record.
    if (offset + centralDirectory_.size() + end.size() > kMax32) tooLarge("The archive");
    append(centralDirectory_);
    append(end);
    finished_ = true;
}

}  // namespace quarn
