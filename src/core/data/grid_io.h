#pragma once
// What the data tools pass around: a grid row of text-or-NULL cells, a source that hands rows over
// one at a time (so a large grid need not sit in memory), the byte sinks that exports write into,
// and the error through which they refuse what they cannot write faithfully. A sink is used by one
// thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

namespace platform {
class AtomicFileWriter;
}

using GridCell = std::optional<std::string>;  // none is SQL NULL
using GridRow = std::vector<GridCell>;

// A refusal of the data tools: the message says what cannot be written and why.
class DataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Rows by position; row() may be asked for the same row more than once and in any order.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual std::size_t count() const = 0;
    // The row at `index`; the reference holds until the next call.
    virtual const GridRow& row(std::size_t index) = 0;
};

class VectorRowSource final : public RowSource {
  public:
    explicit VectorRowSource(const std::vector<GridRow>& rows) : rows_(rows) {}
    std::size_t count() const override { return rows_.size(); }
    const GridRow& row(std::size_t index) override { return rows_[index]; }

  private:
    const std::vector<GridRow>& rows_;
};

// Where written bytes go. `size()` is the position of the next appended byte; `overwrite` changes
// bytes already written (a ZIP entry's header once its data is known).
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void append(std::string_view bytes) = 0;
    virtual void overwrite(std::uint64_t offset, std::string_view bytes) = 0;
    virtual std::uint64_t size() const = 0;
};

class StringSink final : public ByteSink {
  public:
    void append(std::string_view bytes) override { bytes_.append(bytes); }
    void overwrite(std::uint64_t offset, std::string_view bytes) override;
    std::uint64_t size() const override { return bytes_.size(); }
    std::string& bytes() { return bytes_; }

  private:
    std::string bytes_;
};

// Writes a file that appears at its path whole, only on commit(); dropped uncommitted (after a
// refusal or a failure), it leaves nothing behind. Throws std::system_error naming the path.
class FileSink final : public ByteSink {
  public:
    explicit FileSink(const std::filesystem::path& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void append(std::string_view bytes) override;
    void overwrite(std::uint64_t offset, std::string_view bytes) override;
    std::uint64_t size() const override;
    void commit();

  private:
    std::unique_ptr<platform::AtomicFileWriter> file_;
};

}  // namespace quarn
