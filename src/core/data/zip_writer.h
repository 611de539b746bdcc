#pragma once
// The ZIP container of a workbook: stored (uncompressed) entries with UTF-8 names, written
// straight into a byte sink as they come, so an entry's data never has to be held whole. Each
// entry's local header is written first and its CRC-32 and sizes filled in when the entry ends.
// There is no ZIP64: an entry or archive past 4 GiB, a name past 65,535 bytes or a 65,536th
// entry is refused with DataError. One writer per archive, used by one thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/data/grid_io.h"

namespace quarn {

namespace CRC32 {
// CRC-32/ISO-HDLC as ZIP uses it; `previous` continues a running checksum over split data.
std::uint32_t checksum(std::string_view bytes, std::uint32_t previous = 0);
}  // namespace CRC32

class ZipWriter {
  public:
    // Offsets in the archive count from the sink's start.
    explicit ZipWriter(ByteSink& out) : out_(out) {}

    void add(std::string_view name, std::string_view data);

    // One entry written in pieces: begin, any number of write calls, end.
    void begin(std::string_view name);
    void write(std::string_view data);
    void end();

    // Appends the central directory and the end record; call once, after the last entry.
    void finish();

    std::uint16_t entryCount() const { return entryCount_; }

    // (time, date) in MS-DOS form, in the local time zone; years past 2107 are stored as 2107.
    static std::pair<std::uint16_t, std::uint16_t> dosTimestamp(
        std::chrono::system_clock::time_point instant);

  private:
    void append(std::string_view bytes);

    ByteSink& out_;
    std::string centralDirectory_;
    std::uint16_t entryCount_ = 0;
    bool open_ = false;
    bool finished_ = false;
    std::string name_;
    std::uint64_t headerOffset_ = 0;
    std::uint64_t dataSize_ = 0;
    std::uint32_t crc_ = 0;
    std::pair<std::uint16_t, std::uint16_t> stamp_{};
};

}  // namespace quarn
