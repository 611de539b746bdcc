// The ZIP writer: CRC-32 against its check value and zlib, MS-DOS times, the archive layout read
// byte by byte and by Python's zipfile and unzip -t, and the refusals past the limits of a ZIP
// without ZIP64.
#include "core/data/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "export_peers.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

TEST(CRC32, CheckValueAndZlib) {
    EXPECT_EQ(CRC32::checksum("123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC32::checksum(""), 0u);
    // The fixed seed gives the same buffers in every run, so a failure can be repeated.
    std::mt19937_64 rng(20261226);
    for (int i = 0; i < 200; ++i) {
        std::string buf(rng() % 5000, '\0');
        for (auto& c : buf) c = static_cast<char>(rng());
        SCOPED_TRACE("buffer of " + std::to_string(buf.size()) + " bytes");
        auto expected = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(buf.size())));
        EXPECT_EQ(CRC32::checksum(buf), expected);
        // The empty buffer is handled apart because a remainder by zero is undefined. Otherwise
        // the cut lies before the last byte, so the second piece is never empty.
        std::size_t cut = buf.empty() ? 0 : rng() % buf.size();
        // The second argument is the checksum of the bytes before. Checksumming the front and
        // continuing with the rest must give the same value as one pass over the whole buffer.
        EXPECT_EQ(CRC32::checksum(std::string_view(buf).substr(cut),
                                  CRC32::checksum(std::string_view(buf).substr(0, cut))),
                  expected);
    }
}

TEST(ZipWriter, DosTimestamp) {
    // The expected fields are written in UTC; under another time zone a conversion to local time
    // would shift them.
    test::ScopedEnv tz("TZ", "UTC");
    struct Case {
        const char* name;
        std::int64_t unix;
        // Time packs hour * 2048 + minute * 32 + second / 2, so 13:45:31 stores 15 for its seconds
        // and loses the odd one. Date packs (year - 1980) * 512 + month * 32 + day, which makes
        // 2024 year 44. The year field has seven bits: 127, or 2107, is its highest value, and
        // earlier dates than 1980 become its first day.
        std::uint16_t time, date;
    } cases[] = {
        {"leap day, odd second", 1709214331, 13 * 2048 + 45 * 32 + 15,
         44 * 512 + 2 * 32 + 29},  // 2024-02-29 13:45:31
        {"first instant of 1980", 315532800, 0, 0 * 512 + 1 * 32 + 1},
        {"before 1980: year field 0", 0, 0, 0 * 512 + 1 * 32 + 1},                       // 1970-01-01
        {"after 2107: the last year that fits", 4354819200, 0, 127 * 512 + 1 * 32 + 1},  // 2108-01-01
        {"last second of a day", 1735689599, 23 * 2048 + 59 * 32 + 29,
         44 * 512 + 12 * 32 + 31},  // 2024-12-31 23:59:59
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [time, date] =
            ZipWriter::dosTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(c.unix)));
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(date, c.date);
    }
}

// Reads four bytes with the lowest first by starting from the highest: 50 4B 03 04 gives
// 0x04034B50. The cast to unsigned char matters, since a signed char of 0x80 or more would spread
// its sign over the upper bits.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

TEST(ZipWriter, SixEntriesLaidOutAndReadByPeers) {
    // The entries include an empty one, one of 70,000 bytes, which a 16-bit size could not
    // express, and a name outside ASCII.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml", "<Types/>"},
        {"_rels/.rels", ""},
        {"xl/workbook.xml", std::string(70000, 'w')},
        {"xl/données.xml", "é"},
        {"xl/styles.xml", "<s/>"},
        {"xl/worksheets/sheet1.xml", "<worksheet/>"},
    };
    StringSink sink;
    ZipWriter zip(sink);
    for (const auto& [name, data] : entries) zip.add(name, data);
    // An entry written in pieces has no known size or checksum when it begins, yet the walk below
    // requires both in its local header.
    zip.begin("streamed.txt");
    zip.write("in ");
    zip.write("pieces");
    zip.end();
    // The central directory and the end record are written here, so the bytes are complete only
    // after this call.
    zip.finish();
    const std::string& b = sink.bytes();

    // Walk the local headers, then the central directory named by the end record.
    std::size_t at = 0;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < entries.size() + 1; ++i) {
        ASSERT_EQ(le32(b, at), 0x04034B50u) << "local header " << i;
        EXPECT_EQ(le16(b, at + 4), 20);
        // This flag marks names as UTF-8. No other bit is set, so no data descriptor follows the
        // content, and the sizes in the header must be right.
        EXPECT_EQ(le16(b, at + 6), 0x0800);
        EXPECT_EQ(le16(b, at + 8), 0);
        std::uint32_t size = le32(b, at + 18);
        // Stored data is not compressed, so both sizes are equal.
        EXPECT_EQ(le32(b, at + 22), size);
        std::uint16_t nameLength = le16(b, at + 26);
        EXPECT_EQ(le16(b, at + 28), 0);
        std::string name = b.substr(at + 30, nameLength);
        std::string data = b.substr(at + 30 + nameLength, size);
        EXPECT_EQ(le32(b, at + 14), CRC32::checksum(data)) << name;
        if (i < entries.size()) {
            EXPECT_EQ(name, entries[i].first);
            EXPECT_EQ(data, entries[i].second);
        } else {
            EXPECT_EQ(data, "in pieces");
        }
        offsets.push_back(at);
        at += 30 + nameLength + size;
    }
    // The end record is 22 bytes long when the archive has no comment, which the check of its last
    // field confirms.
    std::size_t end = b.size() - 22;
    ASSERT_EQ(le32(b, end), 0x06054B50u);
    EXPECT_EQ(le16(b, end + 8), 7);
    EXPECT_EQ(le16(b, end + 10), 7);
    // The walk stopped after the last entry's data, which is exactly where the central directory
    // has to start.
    EXPECT_EQ(le32(b, end + 16), at);
    EXPECT_EQ(le32(b, end + 12), end - at);
    EXPECT_EQ(le16(b, end + 20), 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_EQ(le32(b, at), 0x02014B50u) << "central record " << i;
        EXPECT_EQ(le32(b, at + 42), offsets[i]);
        // The central record must repeat the checksum, and next the time, of the local header it
        // points to.
        EXPECT_EQ(le32(b, at + 16), le32(b, offsets[i] + 14));
        EXPECT_EQ(le16(b, at + 12), le16(b, offsets[i] + 10));
        // A record has 46 fixed bytes before its name. Extra fields or comments would put the walk
        // off, and the check after the loop would show it.
        at += 46 + le16(b, at + 28);
    }
    EXPECT_EQ(at, end);

    test::TempDir dir;
    auto file = dir / "six.zip";
    platform::writeFileAtomically(file, b);
    auto read = test::readBack("zip", file);
    EXPECT_TRUE(read["bad"].is_null());
    ASSERT_EQ(read["entries"].size(), 7u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read["entries"][i]["name"], entries[i].first);
        EXPECT_EQ(read["entries"][i]["method"], 0);
        EXPECT_EQ(read["entries"][i]["flags"], 0x0800);
        EXPECT_EQ(read["entries"][i]["size"], entries[i].second.size());
    }
    auto unzip = test::runPeer("/usr/bin/unzip", {"-t", file.string()});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
}

// A sink that stands for an archive already `base` bytes long, keeping only the bytes after it.
class FarSink final : public ByteSink {
  public:
    explicit FarSink(std::uint64_t base) : base_(base) {}
    void append(std::string_view bytes) override { tail_.append(bytes); }
    // Corrections to earlier bytes are dropped, so the kept tail is not a usable archive; only the
    // size matters to these tests.
    void overwrite(std::uint64_t, std::string_view) override {}
    std::uint64_t size() const override { return base_ + tail_.size(); }

  private:
    std::uint64_t base_;
    std::string tail_;
};

TEST(ZipWriter, RefusesWhatZipWithoutZip64CannotHold) {
    {
        // 255 bytes remain below the largest 32-bit value. The first entry needs 39 (30 for the
        // header, 5 for the name, 4 for the data), leaving too little for 300 more.
        FarSink sink(0xFFFFFF00ull);
        ZipWriter zip(sink);
        zip.add("small", "fits");
        EXPECT_THROW(zip.add("big", std::string(300, 'x')), DataError);
    }
    {
        // Sixteen bytes remain below 4 GiB. The check passes whichever of the two calls throws.
        FarSink sink(0xFFFFFFF0ull);
        ZipWriter zip(sink);
        EXPECT_THROW(
            {
                zip.add("e", "");
                zip.finish();  // the end record would pass 4 GiB
            },
            DataError);
    }
    {
        StringSink sink;
        ZipWriter zip(sink);
        // The name length is a 16-bit field, so 65,535 bytes is the longest name. The refused
        // entry takes no place: 65,535 others still fit afterwards.
        EXPECT_THROW(zip.add(std::string(65536, 'n'), ""), DataError);
        // Repeated names are accepted, so one name is enough to fill the archive.
        for (int i = 0; i < 65535; ++i) zip.add("e", "");
        EXPECT_EQ(zip.entryCount(), 65535);
        try {
            zip.add("one more", "");
            ADD_FAILURE() << "the 65,536th entry was accepted";
        } catch (const DataError& e) {
            EXPECT_STREQ(e.what(), "A ZIP archive without ZIP64 holds at most 65,535 entries.");
        }
    }
}

}  // namespace
}  // namespace quarn
